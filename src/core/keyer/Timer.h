// The keyer's interval timer.
//
// Contract relied on by the sequencer, the CW clock and the clipboard watcher:
// - periodic: once enabled it fires every interval until disabled;
// - enabling a running timer changes nothing; disabling drops the count;
// - a new interval on a running timer restarts its count from now, the same
//   interval changes nothing, a stopped timer only stores it;
// - the interval is unsigned milliseconds: 0 never fires, and a negative value
//   handed in as signed becomes a wait of many days;
// - ticks missed while another handler ran are not made up (the backend
//   delivers one).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Platform.h"

namespace zor {

class Timer {
public:
    // precise: the ticks key the transmitter and must come on time (see
    // TimerService::CreatePreciseTimer).
    Timer(int priority, uint32_t intervalMs, std::function<void()> onTimer, bool precise = false);

    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }
    // Takes the interval as the keyer computes it (signed): a negative value
    // wraps to a very long unsigned wait, as the timers have always done.
    void SetInterval(int64_t intervalMs);
    uint32_t Interval() const { return interval_; }

private:
    void Apply();
    void Tick();

    std::function<void()> onTimer_;
    std::unique_ptr<TimerBackend> backend_;
    uint32_t interval_;
    bool enabled_ = false;
};

}  // namespace zor
