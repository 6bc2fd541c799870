// The desktop's sound server (PulseAudio, or PipeWire's pulse service):
// the default sink's volume and the playback of voice messages.
//
// Everything that talks to the server runs on libpulse's own thread. The UI
// thread reads the volume from a cache that the server's change events keep
// current, and sets volumes and starts or stops playback without waiting for
// an answer, so a slow or absent sound server never holds the key down.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Platform.h"

namespace zor {

class PulseAudio : public WaveVolume, public Sound {
public:
    PulseAudio();
    ~PulseAudio() override;
    PulseAudio(const PulseAudio&) = delete;
    PulseAudio& operator=(const PulseAudio&) = delete;

    // Waits up to timeoutMs for the first reading of the default sink's
    // volume. Called once at program start, before the window exists, so
    // that the volume to put back at exit is the one really found.
    bool WaitReady(int timeoutMs);
    // Waits up to timeoutMs for volume changes sent so far to reach the
    // server. Called once at program end, after the window is gone.
    void Flush(int timeoutMs);

    // The default sink's volume as last reported by the server; 0xFFFFFFFF
    // while no reading has been made.
    uint32_t Get() override;
    // Sends the volume to the default sink and shows it in Get at once. Does
    // nothing before the first reading, and nothing for good once Get has
    // answered without one: the volume saved at start-up was then made up,
    // and putting it back at exit must not set a level nobody chose.
    void Set(uint32_t volume) override;
    void Play(const std::string& path) override;
    void Stop() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zor
