#include "core/keyer/Timer.h"

namespace zor {

Timer::Timer(int priority, uint32_t intervalMs, std::function<void()> onTimer, bool precise)
    : onTimer_(std::move(onTimer)),
      backend_(precise ? Os().timers->CreatePreciseTimer(priority, [this] { Tick(); })
                       : Os().timers->CreateTimer(priority, [this] { Tick(); })),
      interval_(intervalMs) {}

void Timer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    Apply();
}

void Timer::SetInterval(int64_t intervalMs) {
    const auto interval = static_cast<uint32_t>(intervalMs);
    if (interval == interval_) return;
    interval_ = interval;
    if (enabled_) Apply();
}

void Timer::Apply() {
    if (enabled_ && interval_ != 0)
        backend_->Start(interval_);
    else
        backend_->Stop();
}

void Timer::Tick() {
    if (enabled_ && interval_ != 0 && onTimer_) onTimer_();
}

}  // namespace zor
