// The timers on real timerfds and Qt's event loop. Only "a tick came" or "no
// tick came" is asserted, never how late: the machine may be busy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "QtApp.h"
#include "platform/os/ClockWait.h"
#include "platform/os/Sys.h"
#include "platform/real/TimerFdService.h"

namespace zor::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A blocking wait that lets timer deadlines pass without the loop seeing them.
void Block(uint32_t ms) { ClockWait().Sleep(ms); }

class TimerFdTest : public ::testing::Test {
protected:
    TimerFdTest() { App(); }
    TimerFdService service_;
};

TEST_F(TimerFdTest, StartTicksStopSilencesRestartTicksAgain) {
    int ticks = 0;
    auto timer = service_.CreateTimer(0, [&] { ++ticks; });
    timer->Start(5 * 1000);
    EXPECT_TRUE(RunUntil([&] { return ticks >= 3; }));

    timer->Stop();
    const int stoppedAt = ticks;
    RunLoopFor(60);
    EXPECT_EQ(ticks, stoppedAt);

    timer->Start(5 * 1000);
    EXPECT_TRUE(RunUntil([&] { return ticks > stoppedAt; }));
    timer->Stop();
}

TEST_F(TimerFdTest, StopDropsATickAlreadyPending) {
    int ticks = 0;
    auto timer = service_.CreateTimer(0, [&] { ++ticks; });
    timer->Start(5 * 1000);
    Block(40);  // several expiries are counted in the fd by now
    timer->Stop();
    RunLoopFor(60);
    EXPECT_EQ(ticks, 0);
}

TEST_F(TimerFdTest, RestartDropsATickAlreadyPendingAndCountsAFreshInterval) {
    int ticks = 0;
    auto timer = service_.CreateTimer(0, [&] { ++ticks; });
    timer->Start(5 * 1000);
    Block(40);
    timer->Start(60000 * 1000);
    RunLoopFor(60);
    EXPECT_EQ(ticks, 0);
}

TEST_F(TimerFdTest, MissedTicksAreDeliveredAsOne) {
    int ticks = 0;
    QEventLoop loop;
    auto timer = service_.CreateTimer(0, [&] {
        ++ticks;
        loop.quit();
    });
    timer->Start(50 * 1000);
    Block(320);  // six expiries
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    timer->Stop();
    EXPECT_EQ(ticks, 1);
}

struct OrderCase {
    const char* name;
    bool lowPriorityFirst;
    std::vector<std::string> expected;
};

class TimerFdOrder : public TimerFdTest, public ::testing::WithParamInterface<OrderCase> {};

// Ticks that fell due during one long handler come in the order they fell
// due, whichever fd the loop happened to notice first.
TEST_P(TimerFdOrder, TicksDueTogetherComeInTheOrderTheyFellDue) {
    std::vector<std::string> log;
    auto high = service_.CreateTimer(0, [&] { log.push_back("high"); });
    auto low = service_.CreateTimer(2, [&] { log.push_back("low"); });
    if (GetParam().lowPriorityFirst) {
        low->Start(20 * 1000);
        Block(2);
        high->Start(20 * 1000);
    } else {
        high->Start(20 * 1000);
        Block(2);
        low->Start(20 * 1000);
    }
    Block(100);
    EXPECT_TRUE(RunUntil([&] { return log.size() >= 2; }));
    high->Stop();
    low->Stop();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 2), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Timers, TimerFdOrder,
                         ::testing::Values(OrderCase{"LowPriorityStartedFirst", true, {"low", "high"}},
                                           OrderCase{"HighPriorityStartedFirst", false, {"high", "low"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerFdTest, ATickThatStopsAnotherTimerDueWithItVoidsThatTimersTick) {
    std::vector<std::string> log;
    std::unique_ptr<TimerBackend> second;
    auto first = service_.CreateTimer(0, [&] {
        log.push_back("first");
        second->Stop();
    });
    second = service_.CreateTimer(1, [&] { log.push_back("second"); });
    first->Start(20 * 1000);
    second->Start(20 * 1000);
    Block(100);
    RunLoopFor(60);
    first->Stop();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(std::count(log.begin(), log.end(), "second"), 0);
}

// What the kernel is asked for, seen through the system-call seam.
class RecordingSys : public sys::RealSys {
public:
    int TimerFdSetTime(int fd, int flags, const itimerspec* value, itimerspec* old) override {
        settings.push_back({flags, *value});
        return RealSys::TimerFdSetTime(fd, flags, value, old);
    }
    int ClockGetTime(clockid_t clock, timespec* now) override {
        const int result = RealSys::ClockGetTime(clock, now);
        clocks.push_back(clock);
        lastNow = *now;
        return result;
    }
    int SetTimerSlack(unsigned long ns) override {
        slack.push_back(ns);
        return RealSys::SetTimerSlack(ns);
    }
    struct Setting {
        int flags;
        itimerspec value;
    };
    std::vector<Setting> settings;
    std::vector<clockid_t> clocks;
    std::vector<unsigned long> slack;
    timespec lastNow{};
};

int64_t Ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

TEST(TimerFdArming, AbsoluteMonotonicDeadlineOnTheKernelsOwnGridAndOneNanosecondSlack) {
    App();
    RecordingSys recording;
    sys::ScopedSys scope(recording);
    {
        TimerFdService service;
        EXPECT_THAT(recording.slack, ElementsAre(1ul));
        auto timer = service.CreateTimer(0, [] {});
        recording.settings.clear();
        timer->Start(30 * 1000);

        ASSERT_FALSE(recording.settings.empty());
        const auto& armed = recording.settings.back();
        EXPECT_EQ(armed.flags, TFD_TIMER_ABSTIME);
        EXPECT_EQ(recording.clocks.back(), CLOCK_MONOTONIC);
        EXPECT_EQ(Ns(armed.value.it_value), Ns(recording.lastNow) + 30'000'000);
        EXPECT_EQ(Ns(armed.value.it_interval), 30'000'000);

        recording.settings.clear();
        timer->Stop();
        ASSERT_FALSE(recording.settings.empty());
        EXPECT_EQ(Ns(recording.settings.back().value.it_value), 0);
    }
}

// A clock the test moves, and the kernel's timerfd arming recorded, never
// made: the fd stays disarmed, so nothing fires behind the test's back.
class FakeClockSys : public sys::RealSys {
public:
    int TimerFdSetTime(int, int flags, const itimerspec* value, itimerspec*) override {
        settings.push_back({flags, Ns(value->it_value), Ns(value->it_interval)});
        return 0;
    }
    int ClockGetTime(clockid_t, timespec* now) override {
        now->tv_sec = static_cast<time_t>(nowNs / 1'000'000'000);
        now->tv_nsec = static_cast<long>(nowNs % 1'000'000'000);
        return 0;
    }
    struct Setting {
        int flags;
        int64_t value;
        int64_t interval;
        bool operator==(const Setting&) const = default;
    };
    int64_t nowNs = 1'000'000'000;
    std::vector<Setting> settings;
};

constexpr int64_t kMs = 1'000'000;
// How far before now an idle timer's resumption looks for a point passed
// while the thread woke: the learnt lead's start, 150 us.
constexpr int64_t kWakeLateness = 150'000;

struct ResumeCase {
    const char* name;
    int64_t resumeAt;  // after the start at 1 s
    int64_t firstTick;
};

class TimerFdParking : public ::testing::TestWithParam<ResumeCase> {};

// Parked, the fd is disarmed; resumed, it is armed on the grid of the start,
// never a fresh count from now.
TEST_P(TimerFdParking, ResumesOnTheGridOfItsStart) {
    FakeClockSys clock;
    sys::ScopedSys scope(clock);
    TimerFdService service;
    bool idle = false;
    auto timer = service.CreateTimer(0, [] {});
    timer->ParkWhile([&] { return idle; });
    timer->Start(50 * 1000);
    const int64_t origin = clock.nowNs;

    clock.settings.clear();
    service.BeforeWait();
    EXPECT_THAT(clock.settings, IsEmpty()) << "a timer with work was touched";

    idle = true;
    clock.nowNs = origin + 1 * kMs;
    service.BeforeWait();
    ASSERT_EQ(clock.settings.size(), 1u);
    EXPECT_EQ(clock.settings[0], (FakeClockSys::Setting{0, 0, 0}));
    // Still idle: no system call at every wait.
    clock.nowNs = origin + 5 * kMs;
    service.BeforeWait();
    EXPECT_EQ(clock.settings.size(), 1u);

    idle = false;
    clock.nowNs = origin + GetParam().resumeAt;
    service.BeforeWait();
    ASSERT_EQ(clock.settings.size(), 2u);
    EXPECT_EQ(clock.settings[1], (FakeClockSys::Setting{TFD_TIMER_ABSTIME, origin + GetParam().firstTick, 50 * kMs}));
}

INSTANTIATE_TEST_SUITE_P(
    Grid, TimerFdParking,
    ::testing::Values(ResumeCase{"TenSecondsOn", 10'021 * kMs, 10'050 * kMs},
                      ResumeCase{"OnAPoint", 10'050 * kMs, 10'050 * kMs},
                      // A point that passed while the thread woke still comes, at once.
                      ResumeCase{"AWakeUpAfterAPoint", 10'050 * kMs + kWakeLateness - 1'000, 10'050 * kMs},
                      ResumeCase{"LaterThanAWakeUpAfterAPoint", 10'050 * kMs + kWakeLateness + 1'000, 10'100 * kMs},
                      ResumeCase{"BeforeTheFirstPoint", 10 * kMs, 50 * kMs}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimerFdParkingTest, AStartWhileParkedCountsAfreshAndAStopForgetsTheParking) {
    FakeClockSys clock;
    sys::ScopedSys scope(clock);
    TimerFdService service;
    bool idle = true;
    auto timer = service.CreateTimer(0, [] {});
    timer->ParkWhile([&] { return idle; });
    timer->Start(50 * 1000);
    service.BeforeWait();
    clock.nowNs += 1'234 * kMs;
    timer->Start(30 * 1000);
    EXPECT_EQ(clock.settings.back(), (FakeClockSys::Setting{TFD_TIMER_ABSTIME, clock.nowNs + 30 * kMs, 30 * kMs}));
    // The fresh count is parked anew at the next wait, and a stopped timer
    // is never armed by a wait.
    service.BeforeWait();
    EXPECT_EQ(clock.settings.back(), (FakeClockSys::Setting{0, 0, 0}));
    timer->Stop();
    idle = false;
    clock.settings.clear();
    service.BeforeWait();
    EXPECT_THAT(clock.settings, IsEmpty());
}

// On the real loop: the wait itself parks and resumes.
TEST_F(TimerFdTest, TheLoopsWaitParksAnIdleTimerAndAWakeUpResumesIt) {
    int ticks = 0;
    bool idle = true;
    auto timer = service_.CreateTimer(0, [&] { ++ticks; });
    timer->ParkWhile([&] { return idle; });
    timer->Start(5 * 1000);
    RunLoopFor(60);
    EXPECT_EQ(ticks, 0);
    idle = false;
    // Any input wakes the loop; its next wait resumes the timer.
    QTimer::singleShot(0, [] {});
    EXPECT_TRUE(RunUntil([&] { return ticks >= 3; }));
    timer->Stop();
}

}  // namespace
}  // namespace zor::test
