// The platform of the real program: Linux, Qt's event loop, X11, PulseAudio.
#pragma once

#include <memory>

#include "platform/Platform.h"

namespace zor {

class PulseAudio;
class XcbClipboard;

class RealPlatform {
public:
    // Needs a QApplication to exist.
    RealPlatform();
    ~RealPlatform();

    Platform Services();
    PulseAudio& Pulse();

    // SIGINT, SIGTERM and SIGHUP call onSignal on the UI thread (through a
    // self-pipe watched by the event loop), never inside the signal handler.
    void OnTerminationSignal(std::function<void()> onSignal);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zor
