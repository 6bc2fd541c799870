#include "platform/real/PulsePlayback.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/real/PulseAppVolume.h"
#include "platform/real/PulseConnection.h"
#include "platform/os/Sys.h"
#include "platform/os/RealFiles.h"

namespace zor {

namespace {

// A voice message must start the moment PTT has settled: a short buffer in the
// server, filled at once from the file, and playback beginning as soon as a
// few milliseconds of it are there.
constexpr pa_usec_t kBufferUsec = 20'000;
constexpr pa_usec_t kPrebufferUsec = 5'000;
// Failures nobody has taken yet; older ones give way.
constexpr size_t kFailuresKept = 8;

void Unref(pa_operation* operation) {
    if (operation) pa_operation_unref(operation);
}

}  // namespace

// ---------------------------------------------------------------------------
// The keyer thread's side: never a call into libpulse, only the mutex.

void PulsePlayback::Play(const std::string& path) {
    {
        std::lock_guard lock(mutex_);
        playPath_ = path;
        ++playRequests_;
    }
    connection_.Wake();
}

void PulsePlayback::Stop() {
    {
        std::lock_guard lock(mutex_);
        playPath_.reset();
        ++playRequests_;
    }
    connection_.Wake();
}

void PulsePlayback::SetDevice(const std::string& sink) {
    {
        std::lock_guard lock(mutex_);
        if (sink == device_) return;
        device_ = sink;
        deviceChanged_ = true;
    }
    connection_.Wake();
}

std::string PulsePlayback::TakeFailure() {
    std::lock_guard lock(mutex_);
    if (failures_.empty()) return {};
    std::string text = std::move(failures_.front());
    failures_.pop_front();
    return text;
}

bool PulsePlayback::HasFailure() {
    std::lock_guard lock(mutex_);
    return !failures_.empty();
}

void PulsePlayback::OnFailure(std::function<void()> kept) {
    std::lock_guard lock(mutex_);
    onFailure_ = std::move(kept);
}

void PulsePlayback::Fail(const std::string& text) {
    std::function<void()> kept;
    {
        std::lock_guard lock(mutex_);
        failures_.push_back(text);
        if (failures_.size() > kFailuresKept) failures_.pop_front();
        kept = onFailure_;
    }
    if (kept) kept();
}

// ---------------------------------------------------------------------------
// libpulse's thread.

void PulsePlayback::Connected(pa_context* context) {
    context_ = context;
    sinkState_ = Sink::kUnknown;
    LookForSink();
}

void PulsePlayback::Lost() {
    StopPlayback();
    context_ = nullptr;
    sinkState_ = Sink::kUnknown;
    sinkQuery_ = sinkAgain_ = false;
}

void PulsePlayback::Shutdown() { StopPlayback(); }

bool PulsePlayback::HandleRequests() {
    std::optional<std::string> path;
    bool play = false, newSink = false;
    {
        std::lock_guard lock(mutex_);
        if (deviceChanged_) {
            sink_ = device_;
            deviceChanged_ = false;
            newSink = true;
        }
        if (playRequests_ != playHandled_) {
            playHandled_ = playRequests_;
            path = playPath_;
            play = true;
        }
    }
    if (newSink) {
        sinkState_ = Sink::kUnknown;
        LookForSink();
    }
    if (!play) return false;
    StopPlayback();
    if (!path) return false;
    StartPlayback(*path);
    return true;
}

void PulsePlayback::Event(pa_subscription_event_type_t type, uint32_t) {
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // The rig's USB sound card plugged in or pulled out.
    if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind != PA_SUBSCRIPTION_EVENT_CHANGE) LookForSink();
}

// Whether the sink SoundDevice names is there is known ahead, since not every
// server refuses a stream for a sink it lacks (PipeWire quietly plays it on
// the default one), and the operator is to hear which sink the voice took.
void PulsePlayback::LookForSink() {
    if (!context_ || sink_.empty()) return;
    if (sinkQuery_) {
        sinkAgain_ = true;
        return;
    }
    pa_operation* operation = pa_context_get_sink_info_by_name(context_, sink_.c_str(), &PulsePlayback::OnSinkInfo, this);
    if (!operation) return;
    sinkQuery_ = true;
    pa_operation_unref(operation);
}

void PulsePlayback::OnSinkInfo(pa_context* c, const pa_sink_info* info, int eol, void* self) {
    auto* playback = static_cast<PulsePlayback*>(self);
    if (c != playback->context_) return;
    if (eol == 0) {
        if (info) playback->sinkState_ = Sink::kThere;
        return;
    }
    // An error ends the answer for a sink of that name that does not exist.
    if (eol < 0) playback->sinkState_ = Sink::kMissing;
    playback->sinkQuery_ = false;
    if (playback->sinkAgain_) {
        playback->sinkAgain_ = false;
        playback->LookForSink();
    }
}

bool PulsePlayback::OpenDecoder(const std::string& path, Decoder& decoder, pa_sample_spec& format, pa_channel_map& map) {
    // A FIFO or a device in the file's place must not hang this thread, feed
    // it without end, or (a serial port) have its lines raised by the open.
    RegularFile file = OpenRegularFile(StationPath(dir_, path), UINT64_MAX);
    if (!file.fd) {
        // With no size limit, a refusal is always a file of another kind.
        Fail(path + " not played: " +
             (file.result == FileRead::Result::kRefused ? std::string("not a regular file") : file.reason));
        return false;
    }
    decoder.fd = std::move(file.fd);
    SF_INFO info{};
    decoder.file.reset(sf_open_fd(decoder.fd.Get(), SFM_READ, &info, SF_FALSE));
    if (!decoder.file) {
        Fail(path + " not played: cannot decode it (" + sf_strerror(nullptr) + ")");
        return false;
    }
    if (info.channels < 1 || info.channels > int{PA_CHANNELS_MAX} || info.samplerate < 1) {
        Fail(path + " not played: " + std::to_string(info.channels) + " channels at " + std::to_string(info.samplerate) +
             " Hz");
        return false;
    }
    format = pa_sample_spec{};
    format.format = PA_SAMPLE_FLOAT32NE;
    format.channels = static_cast<uint8_t>(info.channels);
    format.rate = static_cast<uint32_t>(info.samplerate);
    if (!pa_sample_spec_valid(&format)) {
        Fail(path + " not played: " + std::to_string(info.samplerate) + " Hz is beyond the sound server");
        return false;
    }
    if (!pa_channel_map_init_auto(&map, format.channels, PA_CHANNEL_MAP_WAVEEX))
        pa_channel_map_init_extend(&map, format.channels, PA_CHANNEL_MAP_WAVEEX);
    decoder.frameBytes = pa_frame_size(&format);
    return true;
}

void PulsePlayback::StartPlayback(const std::string& path) {
    // A message asked for while the server is away is not kept for later: by
    // the time the server is back the transmission it belonged to is over.
    if (!context_) {
        Fail(path + " not played: no sound server (" + connection_.Problem() + ")");
        return;
    }
    Decoder next;
    pa_sample_spec format{};
    pa_channel_map map{};
    if (!OpenDecoder(path, next, format, map)) return;

    // The same names on every stream: the server's stream-restore database
    // keys the keyer's volume on them, and the mixer shows them.
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, kPulseAppName);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, kPulseAppName);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, kPulseAppId);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, kPulseIconName);
    // WirePlumber would otherwise put back on each new stream a volume of
    // its own, some time after the keyer gave it one.
    pa_proplist_sets(properties, "state.restore-props", "false");
    stream_ = pa_stream_new_with_proplist(context_, kPulseAppName, &format, &map, properties);
    pa_proplist_free(properties);
    if (!stream_) {
        Fail(path + " not played: the sound server refused the stream (" + pa_strerror(pa_context_errno(context_)) + ")");
        return;
    }
    decoder_ = std::move(next);
    streamPath_ = path;
    streamMap_ = map;
    started_ = false;
    pa_stream_set_state_callback(stream_, &PulsePlayback::OnStreamState, this);
    pa_stream_set_write_callback(stream_, &PulsePlayback::OnStreamWrite, this);

    // A sink known to be missing is not asked for: the default takes the
    // message, and which one that is is told once the stream stands.
    const char* device = nullptr;
    onNamedSink_ = !sink_.empty() && sinkState_ != Sink::kMissing;
    if (onNamedSink_) device = sink_.c_str();
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<uint32_t>(-1);
    buffer.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kBufferUsec, &format));
    buffer.prebuf = static_cast<uint32_t>(pa_usec_to_bytes(kPrebufferUsec, &format));
    buffer.minreq = static_cast<uint32_t>(-1);
    buffer.fragsize = static_cast<uint32_t>(-1);
    // The stream starts at the keyer's own volume, whatever the server would
    // have restored.
    const pa_cvolume volume = volume_.ForNewStream(map);
    if (pa_stream_connect_playback(stream_, device, &buffer, PA_STREAM_ADJUST_LATENCY, &volume, nullptr) < 0) {
        Fail(path + " not played: the sound server refused the stream (" + pa_strerror(pa_context_errno(context_)) + ")");
        StopPlayback();
    }
}

void PulsePlayback::StopPlayback() {
    decoder_.reset();
    if (!stream_) return;
    pa_stream* old = std::exchange(stream_, nullptr);
    volume_.StreamEnded();
    started_ = false;
    onNamedSink_ = false;
    pa_stream_set_state_callback(old, nullptr, nullptr);
    pa_stream_set_write_callback(old, nullptr, nullptr);
    if (pa_stream_get_state(old) == PA_STREAM_READY) {
        // Corked and flushed first, so that the server also takes back what
        // it has already mixed into the sink's buffer; then the stream goes.
        Unref(pa_stream_cork(old, 1, nullptr, nullptr));
        Unref(pa_stream_flush(old, nullptr, nullptr));
    }
    pa_stream_disconnect(old);
    pa_stream_unref(old);
}

void PulsePlayback::OnStreamState(pa_stream* s, void* self) {
    auto* playback = static_cast<PulsePlayback*>(self);
    if (s != playback->stream_) return;
    switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY: {
            playback->started_ = true;
            // Not on the sink SoundDevice names: it was missing, or the server
            // (PipeWire) played the stream elsewhere rather than refuse it.
            const char* device = pa_stream_get_device_name(s);
            const std::string& named = playback->sink_;
            if (!named.empty() && (!device || named != device)) {
                playback->sinkState_ = Sink::kMissing;
                playback->Fail("SoundDevice=" + named + ": no such sink; " + playback->streamPath_ + " plays on " +
                               (device ? device : "the default sink"));
            }
            playback->volume_.StreamStarted(pa_stream_get_index(s), playback->streamMap_);
            break;
        }
        case PA_STREAM_FAILED: {
            const int error = playback->context_ ? pa_context_errno(playback->context_) : PA_ERR_UNKNOWN;
            const std::string path = playback->streamPath_;
            const bool started = playback->started_;
            const bool sinkGone = !started && playback->onNamedSink_ && error == PA_ERR_NOENTITY;
            playback->StopPlayback();
            if (sinkGone) {
                // The named sink went away since it was last seen: the
                // message plays on the default sink.
                playback->sinkState_ = Sink::kMissing;
                playback->StartPlayback(path);
            } else {
                playback->Fail(path + (started ? " cut short: " : " not played: ") + "the sound server ended the stream (" +
                               pa_strerror(error) + ")");
            }
            break;
        }
        case PA_STREAM_TERMINATED:
            playback->StopPlayback();
            break;
        default:
            break;
    }
}

void PulsePlayback::OnStreamWrite(pa_stream* s, size_t bytes, void* self) {
    auto* playback = static_cast<PulsePlayback*>(self);
    if (s == playback->stream_) playback->Feed(bytes);
}

void PulsePlayback::Feed(size_t bytes) {
    while (decoder_ && bytes >= decoder_->frameBytes) {
        void* data = nullptr;
        size_t size = bytes;
        if (pa_stream_begin_write(stream_, &data, &size) < 0 || !data) return;
        const size_t frameBytes = decoder_->frameBytes;
        const sf_count_t wanted = static_cast<sf_count_t>(std::min(size, bytes) / frameBytes);
        if (wanted == 0) {
            pa_stream_cancel_write(stream_);
            return;
        }
        const sf_count_t got = sf_readf_float(decoder_->file.get(), static_cast<float*>(data), wanted);
        if (got > 0) {
            const size_t written = static_cast<size_t>(got) * frameBytes;
            pa_stream_write(stream_, data, written, nullptr, 0, PA_SEEK_RELATIVE);
            bytes -= written;
        } else {
            pa_stream_cancel_write(stream_);
        }
        if (got < wanted) {
            // The end of the file, or a part that cannot be decoded: what was
            // written plays out (a file shorter than the prebuffer included,
            // since draining starts playback), then the stream goes.
            if (sf_error(decoder_->file.get()) != SF_ERR_NO_ERROR)
                Fail(streamPath_ + " cut short: " + sf_strerror(decoder_->file.get()));
            decoder_.reset();
            Unref(pa_stream_drain(stream_, &PulsePlayback::OnDrained, this));
        }
    }
}

void PulsePlayback::OnDrained(pa_stream* s, int, void* self) {
    // The operation holds the stream, so s cannot be a newer stream at the
    // same address: either it is the current one or it is already gone.
    auto* playback = static_cast<PulsePlayback*>(self);
    if (s == playback->stream_) playback->StopPlayback();
}

}  // namespace zor
