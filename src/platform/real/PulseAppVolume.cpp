#include "platform/real/PulseAppVolume.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/real/PulseVolume.h"

namespace zor {

namespace {

void Unref(pa_operation* operation) {
    if (operation) pa_operation_unref(operation);
}

// Reads of the database before a written volume counts as there anyway.
constexpr int kConfirmReads = 100;

// Whether the database shows the pair written: within what PipeWire's
// six-decimal storage of a volume may change.
bool Shows(uint32_t read, uint32_t written) {
    const auto near = [](uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= 0x100; };
    return near(read & 0xFFFF, written & 0xFFFF) && near(read >> 16, written >> 16);
}

// A pair unlike this one by more than Shows allows, on both channels.
uint32_t Neighbour(uint32_t pair) {
    const auto away = [](uint32_t channel) { return channel >= 0x8000 ? channel - 0x400 : channel + 0x400; };
    return away(pair & 0xFFFF) | away(pair >> 16) << 16;
}

pa_channel_map Stereo() {
    pa_channel_map map{};
    pa_channel_map_init_stereo(&map);
    return map;
}

}  // namespace

// ---------------------------------------------------------------------------
// The keyer thread's side: the cache and its mutex, never a call into libpulse.

uint32_t PulseAppVolume::Get() {
    std::lock_guard lock(mutex_);
    if (!known_) {
        blind_ = true;
        return 0xFFFFFFFF;
    }
    return volume_;
}

bool PulseAppVolume::Set(uint32_t volume) {
    std::lock_guard lock(mutex_);
    if (!known_ || blind_) return false;
    volume_ = volume;
    wish_ = Wish{++requested_, volume};
    return true;
}

bool PulseAppVolume::WaitKnown(int timeoutMs) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)), [&] { return known_ || noServer_; });
    return known_;
}

void PulseAppVolume::Flush(int timeoutMs) {
    std::unique_lock lock(mutex_);
    const uint64_t target = requested_;
    changed_.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)), [&] { return completed_ >= target; });
}

// ---------------------------------------------------------------------------
// libpulse's thread.

void PulseAppVolume::Connected(pa_context* context) {
    context_ = context;
    Unref(pa_ext_stream_restore_test(context, &PulseAppVolume::OnTest, this));
}

void PulseAppVolume::OnTest(pa_context* c, uint32_t version, void* self) {
    auto* volume = static_cast<PulseAppVolume*>(self);
    if (c != volume->context_) return;
    volume->tested_ = true;
    // A server without the database answers with an error: the volume is
    // then the keyer's alone, given to each stream it makes.
    volume->restore_ = version != PA_INVALID_INDEX;
    if (!volume->restore_) {
        volume->Known();
        volume->SendPending();
        return;
    }
    pa_ext_stream_restore_set_subscribe_cb(c, &PulseAppVolume::OnRestoreEvent, self);
    Unref(pa_ext_stream_restore_subscribe(c, 1, nullptr, nullptr));
    volume->ReadEntry();
}

void PulseAppVolume::OnRestoreEvent(pa_context* c, void* self) {
    auto* volume = static_cast<PulseAppVolume*>(self);
    if (c == volume->context_) volume->ReadEntry();
}

void PulseAppVolume::ReadEntry() {
    if (!context_ || !restore_) return;
    if (entryRead_) {
        entryAgain_ = true;
        return;
    }
    pa_operation* operation = pa_ext_stream_restore_read(context_, &PulseAppVolume::OnEntry, this);
    if (!operation) {
        Known();
        return;
    }
    entryRead_ = true;
    reading_.reset();
    pa_operation_unref(operation);
}

void PulseAppVolume::OnEntry(pa_context* c, const pa_ext_stream_restore_info* info, int eol, void* self) {
    auto* volume = static_cast<PulseAppVolume*>(self);
    if (c != volume->context_) return;
    if (eol == 0) {
        if (info && info->name && std::strcmp(info->name, kPulseRestoreEntry) == 0) {
            Entry entry;
            entry.map = info->channel_map;
            entry.volume = info->volume;
            if (info->device) entry.device = info->device;
            entry.mute = info->mute;
            volume->reading_ = entry;
        }
        return;
    }
    volume->entryRead_ = false;
    if (eol > 0) {
        // No entry yet (the keyer's first run) leaves the cache as it is:
        // full volume, what a new stream gets, or what the keyer last set.
        volume->entry_ = volume->reading_;
        const Entry* entry = volume->entry_ ? &*volume->entry_ : nullptr;
        const bool valid = entry && entry->volume.channels > 0 && pa_cvolume_valid(&entry->volume);
        const uint32_t pair = valid ? VolumePairOf(entry->volume, entry->map) : 0;
        if (volume->confirming_) {
            if ((valid && Shows(pair, volume->confirming_->volume)) || ++volume->confirmReads_ >= kConfirmReads) {
                const uint64_t sequence = volume->confirming_->sequence;
                volume->confirming_.reset();
                volume->Complete(sequence);
            } else {
                volume->entryAgain_ = true;
            }
        }
        if (valid) volume->Reading(pair);
    } else if (volume->confirming_) {
        // The database cannot be read back: the write counts as done.
        const uint64_t sequence = volume->confirming_->sequence;
        volume->confirming_.reset();
        volume->Complete(sequence);
    }
    volume->Known();
    volume->SendPending();
    if (volume->entryAgain_) {
        volume->entryAgain_ = false;
        volume->ReadEntry();
    }
}

void PulseAppVolume::Event(pa_subscription_event_type_t type, uint32_t index) {
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // The user moves the keyer's slider in the mixer while a message plays.
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && kind == PA_SUBSCRIPTION_EVENT_CHANGE && index == stream_)
        ReadStream();
}

void PulseAppVolume::ReadStream() {
    if (!context_ || stream_ == PA_INVALID_INDEX) return;
    if (streamRead_) {
        streamAgain_ = true;
        return;
    }
    pa_operation* operation = pa_context_get_sink_input_info(context_, stream_, &PulseAppVolume::OnStreamInfo, this);
    if (!operation) return;
    streamRead_ = true;
    pa_operation_unref(operation);
}

void PulseAppVolume::OnStreamInfo(pa_context* c, const pa_sink_input_info* info, int eol, void* self) {
    auto* volume = static_cast<PulseAppVolume*>(self);
    if (c != volume->context_) return;
    if (eol == 0) {
        if (info && info->index == volume->stream_ && info->has_volume)
            volume->Reading(VolumePairOf(info->volume, info->channel_map));
        return;
    }
    volume->streamRead_ = false;
    if (volume->streamAgain_) {
        volume->streamAgain_ = false;
        volume->ReadStream();
    }
}

void PulseAppVolume::Known() {
    std::lock_guard lock(mutex_);
    if (known_) return;
    known_ = true;
    changed_.notify_all();
}

void PulseAppVolume::Reading(uint32_t pair) {
    std::lock_guard lock(mutex_);
    // While a change of ours is on its way the server may still answer with
    // the volume before it; the cache keeps what was set, and a reading once
    // everything has been answered brings the server's own value.
    if (!wish_ && inFlight_.empty() && !confirming_) volume_ = pair;
}

void PulseAppVolume::SendPending() {
    if (!context_ || !tested_) return;
    Wish next{};
    {
        std::lock_guard lock(mutex_);
        if (!wish_) return;
        next = *wish_;
        wish_.reset();
    }
    const size_t before = inFlight_.size();
    bool entryWritten = false;
    if (restore_) {
        // The whole entry is replaced: where the user sent the keyer (the
        // device) and its mute stay as the server had them.
        Entry entry;
        entry.map = Stereo();
        entry.volume = StreamVolumeFor(next.volume, entry.map);
        if (entry_) {
            entry.device = entry_->device;
            entry.mute = entry_->mute;
        }
        const auto write = [&](const pa_cvolume& volume) {
            pa_ext_stream_restore_info info{};
            info.name = kPulseRestoreEntry;
            info.channel_map = entry.map;
            info.volume = volume;
            info.device = entry.device ? entry.device->c_str() : nullptr;
            info.mute = entry.mute;
            pa_operation* operation =
                pa_ext_stream_restore_write(context_, PA_UPDATE_REPLACE, &info, 1, 0, &PulseAppVolume::OnWritten, this);
            if (!operation) return false;
            inFlight_.push_back({next, false, false});
            pa_operation_unref(operation);
            return true;
        };
        // PipeWire passes an entry on to its session manager, which gives it
        // to the next stream, only when the entry changes: a neighbouring
        // volume goes first, so the one asked for always arrives. Neither is
        // applied by the server to a stream playing now (it is set directly
        // below): PulseAudio would also put the entry's sink back on it, off
        // the one SoundDevice names.
        write(StreamVolumeFor(Neighbour(next.volume), entry.map));
        entryWritten = write(entry.volume);
        entry_ = entry;
    }
    if (stream_ != PA_INVALID_INDEX) {
        // The stream playing now takes it directly.
        const pa_cvolume volume = StreamVolumeFor(next.volume, streamMap_);
        if (pa_operation* operation =
                pa_context_set_sink_input_volume(context_, stream_, &volume, &PulseAppVolume::OnWritten, this)) {
            inFlight_.push_back({next, false, false});
            pa_operation_unref(operation);
        }
    }
    if (inFlight_.size() == before) {
        // Nowhere to send it (a server without the database, between
        // messages): the next stream starts with it; nothing to wait for.
        Complete(next.sequence);
        return;
    }
    inFlight_.back().lastOfWish = true;
    inFlight_.back().entryWritten = entryWritten;
}

bool PulseAppVolume::Unsent() {
    std::lock_guard lock(mutex_);
    return wish_.has_value();
}

void PulseAppVolume::OnWritten(pa_context* c, int, void* self) {
    auto* volume = static_cast<PulseAppVolume*>(self);
    if (c != volume->context_ || volume->inFlight_.empty()) return;
    const Sent sent = volume->inFlight_.front();
    volume->inFlight_.pop_front();
    if (sent.lastOfWish && sent.entryWritten) {
        volume->confirming_ = sent.wish;
        volume->confirmReads_ = 0;
        volume->ReadEntry();
        return;
    }
    if (sent.lastOfWish) volume->Complete(sent.wish.sequence);
    // A change the server refused or altered on the way brings no event that
    // would correct the cache; a fresh reading does.
    if (volume->Settled()) {
        if (volume->restore_)
            volume->ReadEntry();
        else
            volume->ReadStream();
    }
}

bool PulseAppVolume::Settled() {
    if (!inFlight_.empty() || confirming_) return false;
    std::lock_guard lock(mutex_);
    return !wish_;
}

void PulseAppVolume::Complete(uint64_t sequence) {
    std::lock_guard lock(mutex_);
    completed_ = std::max(completed_, sequence);
    changed_.notify_all();
}

void PulseAppVolume::Lost() {
    context_ = nullptr;
    {
        std::lock_guard lock(mutex_);
        // A change the server never answered goes to the next server, unless
        // a newer one already waits: the volume put back at exit must arrive
        // even across a restart of the server.
        if (!wish_) {
            if (!inFlight_.empty())
                wish_ = inFlight_.back().wish;
            else if (confirming_)
                wish_ = confirming_;
        }
        if (!known_) {
            noServer_ = true;
            changed_.notify_all();
        }
    }
    inFlight_.clear();
    confirming_.reset();
    tested_ = restore_ = false;
    entry_.reset();
    reading_.reset();
    entryRead_ = entryAgain_ = false;
    stream_ = PA_INVALID_INDEX;
    streamRead_ = streamAgain_ = false;
}

void PulseAppVolume::StreamStarted(uint32_t index, const pa_channel_map& map) {
    stream_ = index;
    streamMap_ = map;
    {
        // A Set since the stream was made went to the database alone: the
        // stream takes it now.
        std::lock_guard lock(mutex_);
        if (wish_ || volume_ == createdWith_) return;
        wish_ = Wish{requested_, volume_};
    }
    SendPending();
}

void PulseAppVolume::StreamEnded() { stream_ = PA_INVALID_INDEX; }

pa_cvolume PulseAppVolume::ForNewStream(const pa_channel_map& map) {
    std::lock_guard lock(mutex_);
    createdWith_ = volume_;
    return StreamVolumeFor(volume_, map);
}

}  // namespace zor
