// SIGINT, SIGTERM and SIGHUP turned into a call on the keyer thread.
//
// The handler only writes a byte to a pipe (the one thing that is safe to do
// inside it); Qt's event loop watches the other end and calls onSignal with
// the keyer between handlers, so a shut-down by signal runs the same orderly
// road as the Exit button: volume back, lines at rest, settings saved.
#pragma once

#include <signal.h>

#include <functional>
#include <memory>

#include "platform/real/Fd.h"

class QSocketNotifier;

namespace zor {

class ArrivedInput;

class TerminationSignals {
public:
    // Needs a Qt event dispatcher on this thread. Only one may exist at a time.
    // A signal that has come is taken before a precise tick's edge when
    // first is given (it outlives this object).
    explicit TerminationSignals(std::function<void()> onSignal, ArrivedInput* first = nullptr);
    // Puts back the handlers that were there before.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    void Drain();

    std::function<void()> onSignal_;
    ArrivedInput* first_ = nullptr;
    sys::Fd readEnd_;
    sys::Fd writeEnd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction previous_[3] = {};
    bool installed_[3] = {};
};

}  // namespace zor
