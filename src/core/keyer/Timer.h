// The keyer's interval timer, counting microseconds.
//
// Contract relied on by the sequencer, the element clocks, the clipboard
// watcher and the network path:
// - periodic: once enabled it fires every interval until disabled;
// - enabling a running timer changes nothing; disabling drops the count;
// - a new interval on a running timer restarts its count from now, the same
//   interval changes nothing, a stopped timer only stores it;
// - interval 0 never fires;
// - ticks missed while another handler ran are not made up (the backend
//   delivers one).
// The clipboard path's three timers set whole milliseconds (SetInterval),
// the network path's Morse units microseconds (SetIntervalMicros).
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
    // Milliseconds as the keyer computes them (signed): a negative value
    // wraps to a very long unsigned wait, as the timers have always done.
    void SetInterval(int64_t intervalMs);
    // The interval in whole milliseconds.
    uint32_t Interval() const { return static_cast<uint32_t>(intervalUs_ / 1000); }
    // Microseconds; 0 or less never fires.
    void SetIntervalMicros(int64_t intervalUs);
    uint64_t IntervalMicros() const { return intervalUs_; }
    // Enables and starts afresh from now: the next tick comes one whole
    // interval later, whatever the count in progress was.
    void Restart(int64_t intervalUs);
    // Its ticks are not run while idle() says they could change nothing;
    // they stay on their grid (TimerBackend::ParkWhile).
    void ParkWhile(std::function<bool()> idle) { backend_->ParkWhile(std::move(idle)); }

private:
    void SetMicros(uint64_t intervalUs);
    void Apply();
    void Tick();

    std::function<void()> onTimer_;
    std::unique_ptr<TimerBackend> backend_;
    uint64_t intervalUs_;
    bool enabled_ = false;
};

}  // namespace zor
