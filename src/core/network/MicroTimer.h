// A timer of the network path: the keyer's timer rules (see Timer) with an
// interval in microseconds, so that a Morse unit of 1200 / wpm ms keeps its
// fraction. Always precise: its ticks are key and PTT edges.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Platform.h"

namespace zor {

class MicroTimer {
public:
    MicroTimer(int priority, std::function<void()> onTimer);

    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }
    // A new interval restarts a running count from now; the same one changes
    // nothing. 0 never fires.
    void SetInterval(int64_t intervalUs);
    int64_t Interval() const { return interval_; }
    // Stops and starts afresh from now with the interval: the next tick
    // comes one whole interval later, whatever the count in progress was.
    void Restart(int64_t intervalUs);

private:
    void Apply();

    std::function<void()> onTimer_;
    std::unique_ptr<TimerBackend> backend_;
    int64_t interval_ = 0;
    bool enabled_ = false;
};

}  // namespace zor
