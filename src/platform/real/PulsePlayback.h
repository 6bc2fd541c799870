// Voice messages on the sound server: one stream at a time, fed from the
// file as the server asks, on the sink SoundDevice names or the default one.
//
// Play, Stop, SetDevice and TakeFailure are for the keyer thread: they note
// the request under a mutex and never call into libpulse. Why a message could
// not be played is kept for TakeFailure, one line each. The rest runs on
// libpulse's thread.
#pragma once

#include <pulse/pulseaudio.h>
#include <sndfile.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/os/Fd.h"

namespace zor {

class PulseAppVolume;
class PulseConnection;

class PulsePlayback {
public:
    // Relative paths are played from dir ("" for the working directory).
    PulsePlayback(PulseConnection& connection, PulseAppVolume& volume, std::string dir = {})
        : connection_(connection), volume_(volume), dir_(std::move(dir)) {}

    // --- Keyer thread; each asks for a Wake. ---
    void Play(const std::string& path);
    void Stop();
    void SetDevice(const std::string& sink);
    std::string TakeFailure();
    bool HasFailure();
    // Called on whichever thread a failure is kept on, after it is kept: the
    // keyer thread's loop is to be woken to tell it. Set before the first Play.
    void OnFailure(std::function<void()> kept);

    // --- libpulse's thread. ---
    void Connected(pa_context* context);
    void Lost();
    // Carries out the keyer thread's requests; true when one was a message
    // to play.
    bool HandleRequests();
    void Event(pa_subscription_event_type_t type, uint32_t index);
    void Shutdown();

private:
    // A wave file being read, frame by frame, as the server asks for sound.
    struct Decoder {
        sys::Fd fd;
        struct Close {
            void operator()(SNDFILE* file) const { sf_close(file); }
        };
        std::unique_ptr<SNDFILE, Close> file;  // declared after fd: closed before it
        size_t frameBytes = 0;
    };
    enum class Sink { kUnknown, kThere, kMissing };

    void Fail(const std::string& text);
    void StartPlayback(const std::string& path);
    bool OpenDecoder(const std::string& path, Decoder& decoder, pa_sample_spec& format, pa_channel_map& map);
    void StopPlayback();
    void Feed(size_t bytes);
    void LookForSink();
    static void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self);
    static void OnStreamState(pa_stream* s, void* self);
    static void OnStreamWrite(pa_stream* s, size_t bytes, void* self);
    static void OnDrained(pa_stream* s, int success, void* self);

    PulseConnection& connection_;
    PulseAppVolume& volume_;
    const std::string dir_;

    // Shared between the two threads, under mutex_.
    std::mutex mutex_;
    uint64_t playRequests_ = 0;
    std::optional<std::string> playPath_;  // what the last Play or Stop asked for
    std::string device_;
    bool deviceChanged_ = false;
    std::deque<std::string> failures_;
    std::function<void()> onFailure_;

    // libpulse's thread only.
    pa_context* context_ = nullptr;
    uint64_t playHandled_ = 0;
    std::string sink_;  // "" for the default sink
    Sink sinkState_ = Sink::kUnknown;
    bool sinkQuery_ = false, sinkAgain_ = false;
    pa_stream* stream_ = nullptr;
    std::string streamPath_;
    bool onNamedSink_ = false;
    bool started_ = false;  // the stream reached READY
    pa_channel_map streamMap_{};
    std::optional<Decoder> decoder_;
};

}  // namespace zor
