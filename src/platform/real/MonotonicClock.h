// The real platform's clock: CLOCK_MONOTONIC (or another clock) in
// nanoseconds, read through the system-call seam.
#pragma once

#include <time.h>

#include <cstdint>

namespace zor {

inline constexpr int64_t kNsPerUs = 1'000;
inline constexpr int64_t kNsPerMs = 1'000'000;
inline constexpr int64_t kNsPerSec = 1'000'000'000;

int64_t ClockNs(clockid_t clock);
inline int64_t MonotonicNs() { return ClockNs(CLOCK_MONOTONIC); }

inline timespec ToTimespec(int64_t ns) {
    return timespec{static_cast<time_t>(ns / kNsPerSec), static_cast<long>(ns % kNsPerSec)};
}

}  // namespace zor
