#include "platform/os/ClockWait.h"

#include <cerrno>
#include <ctime>

#include "platform/os/Sys.h"

namespace zor {

void ClockWait::Sleep(uint32_t ms) {
    sys::Sys& os = sys::Current();
    timespec deadline{};
    if (os.ClockGetTime(CLOCK_MONOTONIC, &deadline) != 0) return;
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000L;
    if (deadline.tv_nsec >= 1'000'000'000L) {
        deadline.tv_nsec -= 1'000'000'000L;
        ++deadline.tv_sec;
    }
    // A signal (SIGTERM, say) interrupts the sleep; the deadline is absolute,
    // so resuming does not restart the wait.
    while (os.ClockNanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace zor
