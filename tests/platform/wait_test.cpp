// The blocking wait: an absolute deadline on the monotonic clock, kept when
// a signal interrupts the sleep.
#include <gtest/gtest.h>

#include <cerrno>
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

// A sleeper on a WakeWord: each futex call's answer in turn, and what it was
// asked; the clock stands still.
class FutexSys : public SleepSys {
public:
    struct Answer {
        int result;
        int error;
    };
    std::vector<Answer> answers;
    struct Wait {
        uint32_t expected;
        bool bounded;
        timespec deadline;
    };
    std::vector<Wait> waits;
    int wakes = 0;

    int FutexWait(const uint32_t*, uint32_t expected, const timespec* deadline) override {
        waits.push_back({expected, deadline != nullptr, deadline ? *deadline : timespec{}});
        const Answer answer = waits.size() <= answers.size() ? answers[waits.size() - 1] : Answer{-1, ETIMEDOUT};
        errno = answer.error;
        return answer.result;
    }
    int FutexWake(const uint32_t*, int) override {
        ++wakes;
        return 0;
    }
};

// Signals and spurious wake-ups go back to sleep to the same deadline; the
// deadline, or a futex that cannot be used, ends the sleep (the latter after
// a clock sleep, so that the caller's loop does not spin).
TEST(WakeWordTest, SleepsToOneDeadlineThroughSignalsAndSpuriousWakeUps) {
    FutexSys fake;
    fake.now = {100, 999'500'000};
    fake.answers = {{-1, EINTR}, {0, 0}, {-1, EINTR}, {-1, ETIMEDOUT}};
    sys::ScopedSys scope(fake);
    WakeWord word;
    word.SleepWhile(0, 1500);
    ASSERT_EQ(fake.waits.size(), 4u);
    for (const auto& wait : fake.waits) {
        EXPECT_EQ(wait.expected, 0u);
        EXPECT_TRUE(wait.bounded);
        EXPECT_EQ(wait.deadline.tv_sec, 102);
        EXPECT_EQ(wait.deadline.tv_nsec, 499'500'000);
    }
    EXPECT_TRUE(fake.calls.empty());

    fake.waits.clear();
    fake.answers = {{-1, ENOSYS}};
    word.SleepWhile(0, -1);
    ASSERT_EQ(fake.waits.size(), 1u);
    EXPECT_FALSE(fake.waits[0].bounded);
    EXPECT_EQ(fake.calls.size(), 1u) << "a futex refused falls back to a short sleep";
}

// The waker makes a system call only while someone sleeps, and a number
// already changed is not slept on.
TEST(WakeWordTest, AChangedNumberIsNotSleptOnAndNoSleeperCostsNoWake) {
    FutexSys fake;
    sys::ScopedSys scope(fake);
    WakeWord word;
    const uint32_t seen = word.Load();
    word.Bump();
    EXPECT_EQ(fake.wakes, 0);
    word.SleepWhile(seen, -1);
    EXPECT_TRUE(fake.waits.empty());
}

}  // namespace
}  // namespace zor::test
