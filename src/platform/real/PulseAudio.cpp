#include "platform/real/PulseAudio.h"

#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/real/Fd.h"
#include "platform/real/PulseVolume.h"
#include "platform/real/Sys.h"

namespace zor {

namespace {

constexpr char kName[] = "Quorin ZOR";
constexpr char kIconName[] = "quorin-zor";
// The server resolves this name itself, at the moment it handles the request,
// so a query or a volume change always goes to the sink the desktop's volume
// control shows, whichever that has just become.
constexpr char kDefaultSink[] = "@DEFAULT_SINK@";
// What Get reports while no reading has been made: full volume on both
// channels, the volume a fresh sink starts with.
constexpr uint32_t kUnknownVolume = 0xFFFFFFFF;
constexpr pa_usec_t kRetryUsec = 1'000'000;
// A voice message must start the moment PTT has settled: a short buffer in the
// server, filled at once from the file, and playback beginning as soon as a
// few milliseconds of it are there.
constexpr pa_usec_t kBufferUsec = 20'000;
constexpr pa_usec_t kPrebufferUsec = 5'000;

template <typename T>
void Unref(T* operation) {
    if (operation) pa_operation_unref(operation);
}

// A wave file being read, frame by frame, as the server asks for sound.
struct Decoder {
    sys::Fd fd;
    struct Close {
        void operator()(SNDFILE* file) const { sf_close(file); }
    };
    std::unique_ptr<SNDFILE, Close> file;  // declared after fd: closed before it
    size_t frameBytes = 0;
};

}  // namespace

struct PulseAudio::Impl {
    // --- Shared between the UI thread and libpulse's thread, under mutex. ---
    std::mutex mutex;
    std::condition_variable changed;
    bool known = false;  // a reading of the sink has been made
    bool blind = false;  // Get has answered before that reading
    uint32_t volume = kUnknownVolume;
    uint64_t requested = 0;  // volume changes asked for so far
    uint64_t completed = 0;  // the last of them the server has answered
    struct Wish {
        uint64_t sequence;
        uint32_t volume;
    };
    std::optional<Wish> wish;  // a volume change not yet sent
    uint64_t playRequests = 0;
    std::optional<std::string> playPath;  // what the last Play or Stop asked for

    // --- libpulse's thread only (or before it starts, or under its lock). ---
    pa_threaded_mainloop* loop = nullptr;
    pa_mainloop_api* api = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_io_event* wakeEvent = nullptr;
    pa_time_event* retryEvent = nullptr;
    sys::Fd wakeRead;
    sys::Fd wakeWrite;
    bool closing = false;
    uint64_t playHandled = 0;
    std::deque<Wish> inFlight;  // sent, in the order the server answers them
    bool haveSink = false;
    uint32_t sinkIndex = PA_INVALID_INDEX;
    pa_channel_map sinkMap{};
    bool queryRunning = false;
    bool queryAgain = false;
    std::optional<Decoder> decoder;

    void Start();
    void Shutdown();
    void Wake();

    // Connection.
    void Connect();
    void LoseContext();
    void DropContext();
    void ScheduleRetry();
    bool Ready() const { return context && pa_context_get_state(context) == PA_CONTEXT_READY; }
    static void OnContextState(pa_context* c, void* self);
    static void OnRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    static void OnWake(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self);
    void HandleRequests();

    // Volume.
    void QueryVolume();
    void SendWish();
    void Complete(uint64_t sequence);
    static void OnEvent(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* self);
    static void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self);
    static void OnVolumeSet(pa_context*, int success, void* self);

    // Playback.
    void StartPlayback(const std::string& path);
    void StopPlayback();
    void Feed(size_t bytes);
    static void OnStreamState(pa_stream* s, void* self);
    static void OnStreamWrite(pa_stream* s, size_t bytes, void* self);
    static void OnDrained(pa_stream* s, int success, void* self);
};

// ---------------------------------------------------------------------------
// Start and end

void PulseAudio::Impl::Start() {
    loop = pa_threaded_mainloop_new();
    if (!loop) {
        std::fprintf(stderr, "PulseAudio: cannot create the main loop\n");
        return;
    }
    api = pa_threaded_mainloop_get_api(loop);
    // The UI thread hands requests over through a pipe instead of taking the
    // main loop's lock: the lock may be held while libpulse waits on the
    // network, and a keyer must not wait with the key down.
    int fds[2];
    if (sys::Current().Pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        wakeRead = sys::Fd(fds[0]);
        wakeWrite = sys::Fd(fds[1]);
        wakeEvent = api->io_new(api, wakeRead.Get(), PA_IO_EVENT_INPUT, &Impl::OnWake, this);
    } else {
        std::fprintf(stderr, "PulseAudio: pipe2: %s\n", sys::ErrorText(errno));
    }
    Connect();
    pa_threaded_mainloop_set_name(loop, "zor-pulse");
    if (pa_threaded_mainloop_start(loop) < 0) {
        std::fprintf(stderr, "PulseAudio: cannot start the main loop\n");
        Shutdown();
    }
}

// Runs with the main loop stopped or its lock held.
void PulseAudio::Impl::Shutdown() {
    closing = true;
    StopPlayback();
    DropContext();
    if (retryEvent) {
        api->time_free(retryEvent);
        retryEvent = nullptr;
    }
    if (wakeEvent) {
        api->io_free(wakeEvent);
        wakeEvent = nullptr;
    }
}

void PulseAudio::Impl::Wake() {
    if (!wakeWrite) return;
    const char byte = 1;
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    sys::Current().Write(wakeWrite.Get(), &byte, 1);
}

// ---------------------------------------------------------------------------
// Connection: one context, made again a second after it is lost, so that the
// keyer comes back by itself when the sound server is restarted.

void PulseAudio::Impl::Connect() {
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, kName);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, kIconName);
    context = pa_context_new_with_proplist(api, kName, properties);
    pa_proplist_free(properties);
    if (!context) {
        ScheduleRetry();
        return;
    }
    pa_context_set_state_callback(context, &Impl::OnContextState, this);
    pa_context_set_subscribe_callback(context, &Impl::OnEvent, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0 && context) LoseContext();
}

void PulseAudio::Impl::LoseContext() {
    StopPlayback();
    // A volume change the server never answered is sent again to the next
    // server, unless a newer one is already waiting: the volume put back at
    // exit must arrive even across a restart of the server.
    if (!inFlight.empty()) {
        std::lock_guard lock(mutex);
        if (!wish) wish = inFlight.back();
    }
    inFlight.clear();
    haveSink = false;
    sinkIndex = PA_INVALID_INDEX;
    queryRunning = false;
    queryAgain = false;
    DropContext();
    ScheduleRetry();
}

// Disconnects and lets go of the context, its callbacks first so that none
// comes afterwards. Safe inside the context's own callback: libpulse holds a
// reference of its own while it calls us.
void PulseAudio::Impl::DropContext() {
    if (!context) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
}

void PulseAudio::Impl::ScheduleRetry() {
    if (closing) return;
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, kRetryUsec);
    if (retryEvent)
        api->time_restart(retryEvent, &when);
    else
        retryEvent = api->time_new(api, &when, &Impl::OnRetry, this);
}

void PulseAudio::Impl::OnRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (!impl->closing && !impl->context) impl->Connect();
}

void PulseAudio::Impl::OnContextState(pa_context* c, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (c != impl->context) return;
    switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            Unref(pa_context_subscribe(c, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
                                       nullptr, nullptr));
            impl->QueryVolume();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            impl->LoseContext();
            break;
        default:
            break;
    }
}

void PulseAudio::Impl::OnWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self) {
    char bytes[64];
    while (sys::Current().Read(fd, bytes, sizeof bytes) > 0) {
    }
    static_cast<Impl*>(self)->HandleRequests();
}

void PulseAudio::Impl::HandleRequests() {
    SendWish();
    std::optional<std::string> path;
    {
        std::lock_guard lock(mutex);
        if (playRequests == playHandled) return;
        playHandled = playRequests;
        path = playPath;
    }
    StopPlayback();
    if (path) StartPlayback(*path);
}

// ---------------------------------------------------------------------------
// Volume

void PulseAudio::Impl::QueryVolume() {
    if (!Ready()) return;
    if (queryRunning) {
        queryAgain = true;
        return;
    }
    pa_operation* operation = pa_context_get_sink_info_by_name(context, kDefaultSink, &Impl::OnSinkInfo, this);
    if (!operation) return;
    queryRunning = true;
    pa_operation_unref(operation);
}

void PulseAudio::Impl::OnEvent(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind == PA_SUBSCRIPTION_EVENT_CHANGE && impl->haveSink &&
        index != impl->sinkIndex)
        return;  // another sink's volume is not ours to show
    // A server change may name a new default sink; a new or removed sink may
    // become or stop being it.
    impl->QueryVolume();
}

void PulseAudio::Impl::OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (eol != 0 || !info) {
        // End of the answer, or no default sink at all (the last reading stays).
        impl->queryRunning = false;
        if (impl->queryAgain) {
            impl->queryAgain = false;
            impl->QueryVolume();
        }
        return;
    }
    impl->haveSink = true;
    impl->sinkIndex = info->index;
    impl->sinkMap = info->channel_map;
    const uint32_t pair = VolumePairOf(info->volume, info->channel_map);
    {
        std::lock_guard lock(impl->mutex);
        // While a change of ours is on its way the server still answers with
        // the volume before it; the cache keeps what was set, and the change
        // event that follows the change brings the real reading.
        if (!impl->wish && impl->inFlight.empty()) {
            impl->volume = pair;
            if (!impl->known) {
                impl->known = true;
                impl->changed.notify_all();
            }
        }
    }
    impl->SendWish();
}

void PulseAudio::Impl::SendWish() {
    if (!Ready() || !haveSink) return;
    Wish next{};
    {
        std::lock_guard lock(mutex);
        if (!wish) return;
        next = *wish;
        wish.reset();
    }
    const pa_cvolume volume = SinkVolumeFor(next.volume, sinkMap);
    pa_operation* operation = pa_context_set_sink_volume_by_name(context, kDefaultSink, &volume, &Impl::OnVolumeSet, this);
    if (!operation) {
        // Refused before it left (a sink with a channel map we cannot fill):
        // nothing will come back, so nothing is left to wait for.
        Complete(next.sequence);
        return;
    }
    inFlight.push_back(next);
    pa_operation_unref(operation);
}

void PulseAudio::Impl::OnVolumeSet(pa_context*, int, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->inFlight.empty()) return;
    const uint64_t sequence = impl->inFlight.front().sequence;
    impl->inFlight.pop_front();
    impl->Complete(sequence);
    // A change the server refused, or one it changed on the way (a sink
    // with hardware volume steps), brings no event that would correct the
    // cache; a fresh reading does.
    bool settled = impl->inFlight.empty();
    if (settled) {
        std::lock_guard lock(impl->mutex);
        settled = !impl->wish;
    }
    if (settled) impl->QueryVolume();
}

void PulseAudio::Impl::Complete(uint64_t sequence) {
    std::lock_guard lock(mutex);
    if (sequence > completed) completed = sequence;
    changed.notify_all();
}

// ---------------------------------------------------------------------------
// Playback: one stream at a time, fed from the file as the server asks.

void PulseAudio::Impl::StartPlayback(const std::string& path) {
    // A message asked for while the server is away is not kept for later: by
    // the time the server is back the transmission it belonged to is over.
    if (!Ready()) return;
    Decoder next;
    // Non-blocking, so that a FIFO in the file's place cannot hang this thread.
    next.fd = sys::Fd(sys::Current().Open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!next.fd) return;
    SF_INFO format{};
    next.file.reset(sf_open_fd(next.fd.Get(), SFM_READ, &format, SF_FALSE));
    if (!next.file) return;
    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_FLOAT32NE;
    if (format.channels < 1 || format.channels > int{PA_CHANNELS_MAX} || format.samplerate < 1) return;
    sampleFormat.channels = static_cast<uint8_t>(format.channels);
    sampleFormat.rate = static_cast<uint32_t>(format.samplerate);
    if (!pa_sample_spec_valid(&sampleFormat)) return;
    pa_channel_map map{};
    if (!pa_channel_map_init_auto(&map, sampleFormat.channels, PA_CHANNEL_MAP_WAVEEX))
        pa_channel_map_init_extend(&map, sampleFormat.channels, PA_CHANNEL_MAP_WAVEEX);
    next.frameBytes = pa_frame_size(&sampleFormat);

    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, kName);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, kName);
    stream = pa_stream_new_with_proplist(context, kName, &sampleFormat, &map, properties);
    pa_proplist_free(properties);
    if (!stream) return;
    decoder = std::move(next);
    pa_stream_set_state_callback(stream, &Impl::OnStreamState, this);
    pa_stream_set_write_callback(stream, &Impl::OnStreamWrite, this);

    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<uint32_t>(-1);
    buffer.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kBufferUsec, &sampleFormat));
    buffer.prebuf = static_cast<uint32_t>(pa_usec_to_bytes(kPrebufferUsec, &sampleFormat));
    buffer.minreq = static_cast<uint32_t>(-1);
    buffer.fragsize = static_cast<uint32_t>(-1);
    if (pa_stream_connect_playback(stream, nullptr, &buffer, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) StopPlayback();
}

void PulseAudio::Impl::StopPlayback() {
    decoder.reset();
    if (!stream) return;
    pa_stream* old = std::exchange(stream, nullptr);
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

void PulseAudio::Impl::OnStreamState(pa_stream* s, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (s != impl->stream) return;
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) impl->StopPlayback();
}

void PulseAudio::Impl::OnStreamWrite(pa_stream* s, size_t bytes, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (s == impl->stream) impl->Feed(bytes);
}

void PulseAudio::Impl::Feed(size_t bytes) {
    while (decoder && bytes >= decoder->frameBytes) {
        void* data = nullptr;
        size_t size = bytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || !data) return;
        const size_t frameBytes = decoder->frameBytes;
        const sf_count_t wanted = static_cast<sf_count_t>(std::min(size, bytes) / frameBytes);
        if (wanted == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        const sf_count_t got = sf_readf_float(decoder->file.get(), static_cast<float*>(data), wanted);
        if (got > 0) {
            const size_t written = static_cast<size_t>(got) * frameBytes;
            pa_stream_write(stream, data, written, nullptr, 0, PA_SEEK_RELATIVE);
            bytes -= written;
        } else {
            pa_stream_cancel_write(stream);
        }
        if (got < wanted) {
            // The end of the file, or a part that cannot be decoded: what was
            // written plays out (a file shorter than the prebuffer included,
            // since draining starts playback), then the stream goes.
            decoder.reset();
            Unref(pa_stream_drain(stream, &Impl::OnDrained, this));
        }
    }
}

void PulseAudio::Impl::OnDrained(pa_stream* s, int, void* self) {
    // The operation holds the stream, so s cannot be a newer stream at the
    // same address: either it is the current one or it is already gone.
    auto* impl = static_cast<Impl*>(self);
    if (s == impl->stream) impl->StopPlayback();
}

// ---------------------------------------------------------------------------
// The UI thread's side: never a call into libpulse, only the mutex.

PulseAudio::PulseAudio() : impl_(std::make_unique<Impl>()) { impl_->Start(); }

PulseAudio::~PulseAudio() {
    Impl& impl = *impl_;
    if (!impl.loop) return;
    pa_threaded_mainloop_lock(impl.loop);
    impl.Shutdown();
    pa_threaded_mainloop_unlock(impl.loop);
    pa_threaded_mainloop_stop(impl.loop);
    pa_threaded_mainloop_free(impl.loop);
}

bool PulseAudio::WaitReady(int timeoutMs) {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)), [&] { return impl_->known; });
}

void PulseAudio::Flush(int timeoutMs) {
    std::unique_lock lock(impl_->mutex);
    const uint64_t target = impl_->requested;
    impl_->changed.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)), [&] { return impl_->completed >= target; });
}

uint32_t PulseAudio::Get() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->known) {
        impl_->blind = true;
        return kUnknownVolume;
    }
    return impl_->volume;
}

void PulseAudio::Set(uint32_t volume) {
    {
        std::lock_guard lock(impl_->mutex);
        // Never a volume the keyer could not have seen: before the first
        // reading, and for good once Get has had to answer without one (the
        // volume saved at start-up was then made up, and putting it back at
        // exit would set the user's sink to a level nobody chose).
        if (!impl_->known || impl_->blind) return;
        impl_->volume = volume;
        impl_->wish = Impl::Wish{++impl_->requested, volume};
    }
    impl_->Wake();
}

void PulseAudio::Play(const std::string& path) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->playPath = path;
        ++impl_->playRequests;
    }
    impl_->Wake();
}

void PulseAudio::Stop() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->playPath.reset();
        ++impl_->playRequests;
    }
    impl_->Wake();
}

}  // namespace zor
