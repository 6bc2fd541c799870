// The desktop's sound server (PulseAudio, or PipeWire's pulse service): the
// keyer's own playback volume and the playback of voice messages.
//
// Everything that talks to the server runs on libpulse's own thread. The
// keyer thread reads the volume from a cache that the server's change events
// keep current, and sets it, starts or stops playback and picks the sink
// without waiting for an answer, so a slow or absent sound server never
// holds the key down. docs/ARCHITECTURE.md, "Sound", has the whole picture.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/real/PulseRetry.h"

namespace zor {

class PulseAudio : public WaveVolume, public Sound {
public:
    // Relative voice paths are played from dir ("" for the working directory);
    // retry: when a server not found is looked for again.
    explicit PulseAudio(std::string dir = {}, PulseRetry retry = PulseRetry());
    ~PulseAudio() override;
    PulseAudio(const PulseAudio&) = delete;
    PulseAudio& operator=(const PulseAudio&) = delete;

    // Waits up to timeoutMs for the first reading of the keyer's volume, and
    // no longer once the server has turned out to be absent. Called once
    // before start-up, so that the volume to put back at exit is the one
    // really found.
    bool WaitReady(int timeoutMs);
    // Waits up to timeoutMs for volume changes sent so far to reach the
    // server. Called once at program end.
    void Flush(int timeoutMs);

    // The keyer's per-application volume as last read or set; 0xFFFFFFFF
    // (full, what a new stream gets) while no reading has been made.
    uint32_t Get() override;
    // The volume the keyer's streams play at from now on, kept by the
    // server's stream-restore database between messages and applied to the
    // stream playing now; never a device's volume. Does nothing before the
    // first reading, and nothing for good once Get has answered without one.
    void Set(uint32_t volume) override;
    void Play(const std::string& path) override;
    void Stop() override;
    void SetDevice(const std::string& sink) override;
    std::string TakePlaybackFailure() override;
    bool HasPlaybackFailure() override;
    // Called on libpulse's thread (or the keyer's) once a playback failure
    // is kept, so the keyer thread's loop can be woken to tell it.
    void OnPlaybackFailure(std::function<void()> kept);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zor
