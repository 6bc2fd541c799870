// The blocking wait: an absolute deadline on the monotonic clock, kept when
// a signal interrupts the sleep.
#include <gtest/gtest.h>

#include <vector>

#include "platform/os/ClockWait.h"
#include "platform/os/Sys.h"

namespace zor::test {
namespace {

class SleepSys : public sys::RealSys {
public:
    timespec now{};
    int interruptions = 0;
    struct Call {
        clockid_t clock;
        int flags;
        timespec deadline;
    };
    std::vector<Call> calls;

    int ClockGetTime(clockid_t, timespec* t) override {
        *t = now;
        return 0;
    }
    int ClockNanosleep(clockid_t clock, int flags, const timespec* request, timespec*) override {
        calls.push_back({clock, flags, *request});
        return interruptions-- > 0 ? EINTR : 0;
    }
};

struct WaitCase {
    timespec now;
    uint32_t ms;
    timespec deadline;
};

class ClockWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(ClockWaitTest, SleepsToAnAbsoluteDeadlineAndResumesItAfterASignal) {
    SleepSys fake;
    fake.now = GetParam().now;
    fake.interruptions = 2;
    sys::ScopedSys scope(fake);
    ClockWait().Sleep(GetParam().ms);

    ASSERT_EQ(fake.calls.size(), 3u);
    for (const auto& call : fake.calls) {
        EXPECT_EQ(call.clock, CLOCK_MONOTONIC);
        EXPECT_EQ(call.flags, TIMER_ABSTIME);
        EXPECT_EQ(call.deadline.tv_sec, GetParam().deadline.tv_sec);
        EXPECT_EQ(call.deadline.tv_nsec, GetParam().deadline.tv_nsec);
    }
}

INSTANTIATE_TEST_SUITE_P(Wait, ClockWaitTest,
                         ::testing::Values(WaitCase{{100, 0}, 250, {100, 250'000'000}},
                                           WaitCase{{100, 999'500'000}, 1, {101, 500'000}},
                                           WaitCase{{7, 600'000'000}, 1000, {8, 600'000'000}},
                                           WaitCase{{7, 600'000'000}, 2500, {10, 100'000'000}}));

}  // namespace
}  // namespace zor::test
