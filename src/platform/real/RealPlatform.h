// The platform of the real program: Linux, X11, PulseAudio, on the keyer thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Platform.h"

namespace zor {

class PulseAudio;

// What the program around the keyer provides: the view's thread shows message
// boxes and ends the program; the screen's size is read there beforehand.
struct DesktopHooks {
    // Called on the keyer thread when the keyer's message loop is to end.
    std::function<void()> quit;
    // The program's message box, called on the keyer thread; must not wait
    // (a box is shown elsewhere). Outlives the platform.
    MessageBox* messageBox = nullptr;
    ScreenSize screen{1920, 1080};
    // Whether there is an X display whose clipboard is read.
    bool clipboard = true;
    // Where the operator's notices go (standard error's writer); null: nowhere.
    Notices* notices = nullptr;
    // The station directory: ZOR.INI, relative voice paths and the port files
    // COMn and LPTn are taken there ("" for the working directory).
    std::string directory;
    // This process holds the station directory's lock (StationLock): no
    // other keyer runs there, so a WINKEY link found in it is stale.
    bool stationLocked = false;
};

class RealPlatform {
public:
    // Constructed, used and destroyed on the keyer thread, which runs a Qt
    // event loop (its timers, clipboard, sound requests and signals are fds
    // watched by that loop).
    explicit RealPlatform(DesktopHooks hooks);
    ~RealPlatform();

    Platform Services();
    PulseAudio& Pulse();

    // SIGINT, SIGTERM and SIGHUP call onSignal on the keyer thread (through a
    // self-pipe watched by its event loop), never inside the signal handler.
    void OnTerminationSignal(std::function<void()> onSignal);
    // Called on the keyer thread, once, when the real-time safety valve has
    // dropped it to normal priority (RealtimeValve.h).
    void OnPriorityDropped(std::function<void()> onDropped);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zor
