#include "platform/real/MonotonicClock.h"

#include "platform/os/Sys.h"

namespace zor {

int64_t ClockNs(clockid_t clock) {
    timespec now{};
    sys::Current().ClockGetTime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * kNsPerSec + now.tv_nsec;
}

}  // namespace zor
