#include "platform/os/ClockWait.h"

#include <cerrno>
#include <climits>
#include <ctime>

#include "platform/os/Sys.h"

namespace zor {

namespace {

// ms from now on the monotonic clock; false when the clock cannot be read.
bool DeadlineIn(sys::Sys& os, int64_t ms, timespec& deadline) {
    if (os.ClockGetTime(CLOCK_MONOTONIC, &deadline) != 0) return false;
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000L;
    if (deadline.tv_nsec >= 1'000'000'000L) {
        deadline.tv_nsec -= 1'000'000'000L;
        ++deadline.tv_sec;
    }
    return true;
}

}  // namespace

void ClockWait::Sleep(uint32_t ms) {
    sys::Sys& os = sys::Current();
    timespec deadline{};
    if (!DeadlineIn(os, ms, deadline)) return;
    // A signal (SIGTERM, say) interrupts the sleep; the deadline is absolute,
    // so resuming does not restart the wait.
    while (os.ClockNanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// The sleeper counts itself before the kernel compares the number, and the
// waker changes the number before it looks at the count (both sequentially
// consistent): either the waker sees the sleeper, or the sleeper sees the
// new number.
void WakeWord::Bump() {
    word_.fetch_add(1);
    if (sleepers_.load() > 0) sys::Current().FutexWake(reinterpret_cast<const uint32_t*>(&word_), INT_MAX);
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the kernel compares the atomic's own word");

void WakeWord::SleepWhile(uint32_t seen, int64_t ms) {
    sys::Sys& os = sys::Current();
    timespec deadline{};
    if (ms >= 0 && !DeadlineIn(os, ms, deadline)) return;
    sleepers_.fetch_add(1);
    while (word_.load() == seen) {
        if (os.FutexWait(reinterpret_cast<const uint32_t*>(&word_), seen, ms >= 0 ? &deadline : nullptr) == 0 ||
            errno == EINTR || errno == EAGAIN)
            continue;
        // ETIMEDOUT; or a futex refused, where a short sleep keeps the
        // caller's loop from spinning.
        if (errno != ETIMEDOUT) {
            timespec brief{0, 10'000'000L};
            if (ms >= 0)
                os.ClockNanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
            else
                os.ClockNanosleep(CLOCK_MONOTONIC, 0, &brief, nullptr);
        }
        break;
    }
    sleepers_.fetch_sub(1);
}

}  // namespace zor
