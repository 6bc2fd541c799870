#include "core/network/MicroTimer.h"

namespace zor {

MicroTimer::MicroTimer(int priority, std::function<void()> onTimer)
    : onTimer_(std::move(onTimer)),
      backend_(Os().timers->CreatePreciseTimer(priority, [this] {
          if (enabled_ && interval_ > 0 && onTimer_) onTimer_();
      })) {}

void MicroTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    Apply();
}

void MicroTimer::SetInterval(int64_t intervalUs) {
    if (intervalUs == interval_) return;
    interval_ = intervalUs;
    if (enabled_) Apply();
}

void MicroTimer::Restart(int64_t intervalUs) {
    interval_ = intervalUs;
    enabled_ = true;
    Apply();
}

void MicroTimer::Apply() {
    if (enabled_ && interval_ > 0)
        backend_->StartMicros(static_cast<uint64_t>(interval_));
    else
        backend_->Stop();
}

}  // namespace zor
