#include "platform/real/WakeLead.h"

#include <algorithm>

namespace zor {

int64_t WakeLead::For(int64_t intervalNs) const { return std::min(lead_, intervalNs / 4); }

void WakeLead::Woke(int64_t lateNs) {
    late_[next_] = std::max<int64_t>(lateNs, 0);
    next_ = (next_ + 1) % kWindow;
    if (count_ < kWindow) ++count_;
    if (count_ < kWindow) return;
    const int64_t latest = *std::max_element(late_.begin(), late_.end());
    lead_ = std::min(max_, latest + kMarginNs);
}

}  // namespace zor
