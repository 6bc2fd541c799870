// SIGINT, SIGTERM and SIGHUP turned into a call on the keyer thread.
//
// The handler only writes a byte to a pipe (the one thing that is safe to do
// inside it); Qt's event loop watches the other end and calls onSignal with
// the keyer between handlers, so a shut-down by signal runs the same orderly
// road as the Exit button: volume back, lines at rest, settings saved.
//
// The handlers and the pipe, once installed, stay until the process ends: a
// signal that comes after the keyer has shut down (a service manager's second
// SIGTERM, a storm of them) leaves a byte nobody reads and nothing else, and
// the process still ends with its own exit status, never killed by it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Platform.h"

class QSocketNotifier;

namespace zor {

class ArrivedInput;

class TerminationSignals {
public:
    // Needs a Qt event dispatcher on this thread. Only one may exist at a
    // time. What could not be installed is told to notices (if any). A
    // signal that has come is taken before a precise tick's edge when first
    // is given (it outlives this object).
    explicit TerminationSignals(std::function<void()> onSignal, Notices* notices = nullptr,
                                ArrivedInput* first = nullptr);
    // Stops watching; the handlers stay (see above).
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    void Drain();

    std::function<void()> onSignal_;
    ArrivedInput* first_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// SIGPIPE ignored: standard error a pipe whose reader has gone must not kill
// the keyer (with the key down); the write fails instead, and its line is
// dropped. Called first thing in main, before anything can write.
void IgnoreBrokenPipes();

}  // namespace zor
