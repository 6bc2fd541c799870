#include "core/keyer/Timer.h"

namespace zor {

namespace {

uint64_t Micros(int64_t intervalUs) { return intervalUs > 0 ? static_cast<uint64_t>(intervalUs) : 0; }

}  // namespace

Timer::Timer(int priority, uint32_t intervalMs, std::function<void()> onTimer, bool precise)
    : onTimer_(std::move(onTimer)),
      backend_(precise ? Os().timers->CreatePreciseTimer(priority, [this] { Tick(); })
                       : Os().timers->CreateTimer(priority, [this] { Tick(); })),
      intervalUs_(uint64_t{intervalMs} * 1000) {}

void Timer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    Apply();
}

void Timer::SetInterval(int64_t intervalMs) { SetMicros(uint64_t{static_cast<uint32_t>(intervalMs)} * 1000); }

void Timer::SetIntervalMicros(int64_t intervalUs) { SetMicros(Micros(intervalUs)); }

void Timer::Restart(int64_t intervalUs) {
    intervalUs_ = Micros(intervalUs);
    enabled_ = true;
    Apply();
}

void Timer::SetMicros(uint64_t intervalUs) {
    if (intervalUs == intervalUs_) return;
    intervalUs_ = intervalUs;
    if (enabled_) Apply();
}

void Timer::Apply() {
    if (enabled_ && intervalUs_ != 0)
        backend_->Start(intervalUs_);
    else
        backend_->Stop();
}

void Timer::Tick() {
    if (enabled_ && intervalUs_ != 0 && onTimer_) onTimer_();
}

}  // namespace zor
