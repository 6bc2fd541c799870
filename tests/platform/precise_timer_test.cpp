// The CW clock's precise timer: armed early, it must still tick at its due
// time and never before, and the early wake-up must not let it overtake a
// tick that falls due first. How late a tick comes is the benchmark's
// business (bench/e2e), not a test's: the machine may be busy.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QtApp.h"
#include "platform/os/Sys.h"
#include "platform/real/TimerFdService.h"
#include "platform/real/WakeLead.h"

namespace zor::test {
namespace {

int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int64_t Ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

TEST(PreciseTimer, TicksNeverComeBeforeTheirDueTime) {
    App();
    TimerFdService service;
    std::vector<int64_t> ticks;
    auto timer = service.CreatePreciseTimer(2, [&] { ticks.push_back(NowNs()); });
    const int64_t start = NowNs();
    timer->Start(20 * 1000);
    ASSERT_TRUE(RunUntil([&] { return ticks.size() >= 5; }));
    timer->Stop();
    // Ticks are never made up, so the n-th tick delivered is the n-th due
    // time or later; its fd fired a lead before that.
    for (std::size_t n = 0; n < ticks.size(); ++n)
        EXPECT_GE(ticks[n], start + static_cast<int64_t>(n + 1) * 20'000'000) << "tick " << n + 1;
}

TEST(PreciseTimer, AnOrdinaryTickThatFallsDueDuringTheWaitGoesFirst) {
    App();
    TimerFdService service;
    std::vector<std::string> log;
    auto precise = service.CreatePreciseTimer(2, [&] { log.push_back("precise"); });
    auto ordinary = service.CreateTimer(0, [&] { log.push_back("ordinary"); });
    // The ordinary tick falls due half a millisecond before the precise
    // one's first, after the precise fd has fired (a lead early) and its
    // wait has begun: it is the earlier tick and must come first.
    // Only the placement depends on this process not being descheduled for
    // a moment (a loaded sanitizer run often is); an attempt costs half a
    // millisecond, so there are many.
    bool placed = false;
    for (int attempt = 0; attempt < 100 && !placed; ++attempt) {
        const int64_t start = NowNs();
        precise->Start(20 * 1000);
        while (NowNs() < start + 500'000) {
        }
        ordinary->Start(19 * 1000);
        placed = NowNs() - start < 700'000;
        if (placed) break;
        precise->Stop();
        ordinary->Stop();
    }
    ASSERT_TRUE(placed) << "the two starts never came within 0.7 ms of each other";
    ASSERT_TRUE(RunUntil([&] { return log.size() >= 2; }));
    precise->Stop();
    ordinary->Stop();
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 2),
              (std::vector<std::string>{"ordinary", "precise"}));
}

// Input that has arrived goes before a precise tick's edge: an abort that
// came while the tick waited for its due time wins over the key-down. The
// pipe here has no notifier of its own, so only the precise wait takes it,
// and the byte is in long before the tick is due: no race to lose.
struct ArrivedCase {
    const char* name;
    bool inputStops;  // the input is an abort: it stops the timer
    std::vector<std::string> log;
};
void PrintTo(const ArrivedCase& c, std::ostream* os) { *os << c.name; }

class PreciseTimerInput : public ::testing::TestWithParam<ArrivedCase> {};

TEST_P(PreciseTimerInput, ArrivedInputGoesBeforeTheTick) {
    const ArrivedCase& c = GetParam();
    App();
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    TimerFdService service;
    std::vector<std::string> log;
    std::unique_ptr<TimerBackend> timer;
    timer = service.CreatePreciseTimer(2, [&] { log.push_back("tick"); });
    service.Input().Watch(fds[0], [&] {
        char byte = 0;
        while (read(fds[0], &byte, 1) == 1) {
        }
        log.push_back("input");
        if (c.inputStops) timer->Stop();
    });
    timer->Start(20 * 1000);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    ASSERT_TRUE(RunUntil([&] { return log.size() >= c.log.size(); }));
    RunLoopFor(50);  // what else comes: a stopped timer gives nothing
    timer->Stop();
    service.Input().Forget(fds[0]);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(c.log.size())), c.log);
    if (c.inputStops) {
        EXPECT_EQ(log.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(PreciseTimer, PreciseTimerInput,
                         ::testing::Values(ArrivedCase{"AbortStopsTheTick", true, {"input"}},
                                           ArrivedCase{"OtherInputGoesFirst", false, {"input", "tick"}}),
                         [](const auto& info) { return std::string(info.param.name); });

class ArmingSys : public sys::RealSys {
public:
    int TimerFdSetTime(int fd, int flags, const itimerspec* value, itimerspec* old) override {
        armed.push_back(*value);
        return RealSys::TimerFdSetTime(fd, flags, value, old);
    }
    int ClockGetTime(clockid_t clock, timespec* now) override {
        const int result = RealSys::ClockGetTime(clock, now);
        lastNow = *now;
        return result;
    }
    std::vector<itimerspec> armed;
    timespec lastNow{};
};

// Before it knows how late wake-ups come, the fd fires the longest lead
// early, on the same grid. Priority is the program's business, not the timers':
// no timer asks for it.
TEST(PreciseTimer, FdArmedOneLeadEarlyOnTheSameGrid) {
    App();
    ArmingSys arming;
    sys::ScopedSys scope(arming);
    struct Case {
        uint32_t intervalMs;
        int64_t firstFdNs;  // after the start
    };
    const Case cases[] = {{30, 30'000'000 - WakeLead::kMaxNs}, {1, 1'000'000 - WakeLead::kMaxNs}};
    TimerFdService service;
    auto timer = service.CreatePreciseTimer(2, [] {});
    for (const Case& c : cases) {
        arming.armed.clear();
        timer->Start(c.intervalMs * 1000);
        ASSERT_FALSE(arming.armed.empty());
        const itimerspec& armed = arming.armed.back();
        EXPECT_EQ(Ns(armed.it_value), Ns(arming.lastNow) + c.firstFdNs) << c.intervalMs;
        EXPECT_EQ(Ns(armed.it_interval), int64_t{c.intervalMs} * 1'000'000) << c.intervalMs;
        timer->Stop();
    }
}

// A clock running behind the kernel's: every wake-up looks early, so the
// lead learns that none of it is needed.
class EarlyWakeSys : public ArmingSys {
public:
    static constexpr int64_t kBehindNs = 5'000'000;
    int ClockGetTime(clockid_t clock, timespec* now) override {
        const int result = RealSys::ClockGetTime(clock, now);
        const int64_t behind = Ns(*now) - kBehindNs;
        *now = timespec{static_cast<time_t>(behind / 1'000'000'000), static_cast<long>(behind % 1'000'000'000)};
        lastNow = *now;
        return result;
    }
};

// Once a window of wake-ups has come in time, the fd is set anew to fire
// only the margin early, its ticks still on the grid of the start.
TEST(PreciseTimer, FdFollowsTheLeadTheWakeUpsNeed) {
    App();
    EarlyWakeSys arming;
    sys::ScopedSys scope(arming);
    TimerFdService service;
    int ticks = 0;
    auto timer = service.CreatePreciseTimer(2, [&] { ++ticks; });
    constexpr int64_t kInterval = 20'000'000;
    timer->Start(20 * 1000);
    const int64_t firstDue = Ns(arming.armed.back().it_value) + WakeLead::kMaxNs;
    ASSERT_TRUE(RunUntil([&] { return ticks >= static_cast<int>(WakeLead::kWindow) + 2; }, 10000));
    timer->Stop();
    std::vector<int64_t> leads;
    for (const itimerspec& armed : arming.armed) {
        if (Ns(armed.it_interval) != kInterval) continue;  // the stop
        const int64_t lead = (firstDue - Ns(armed.it_value)) % kInterval;
        leads.push_back(lead < 0 ? lead + kInterval : lead);
    }
    EXPECT_EQ(leads, (std::vector<int64_t>{WakeLead::kMaxNs, WakeLead::kMarginNs}));
}

TEST(WakeLeadRule, FollowsTheLatestOfTheWindow) {
    constexpr int64_t kInterval = 30'000'000;
    WakeLead lead;
    for (std::size_t i = 0; i + 1 < WakeLead::kWindow; ++i) lead.Woke(20'000);
    EXPECT_EQ(lead.For(kInterval), WakeLead::kMaxNs) << "until the window is full";
    lead.Woke(-3'000);  // came before its fd was due: counts as on time
    EXPECT_EQ(lead.For(kInterval), 20'000 + WakeLead::kMarginNs);
    lead.Woke(70'000);
    EXPECT_EQ(lead.For(kInterval), 70'000 + WakeLead::kMarginNs) << "a late one raises it at once";
    lead.Woke(5'000'000);
    EXPECT_EQ(lead.For(kInterval), WakeLead::kMaxNs) << "never past the longest";
    EXPECT_EQ(lead.For(400'000), 100'000) << "nor a quarter of the interval";
    for (std::size_t i = 0; i < WakeLead::kWindow; ++i) lead.Woke(0);
    EXPECT_EQ(lead.For(kInterval), WakeLead::kMarginNs) << "and down again once the late ones leave the window";
}

// Without the processors held quick to wake, the lead follows wake-ups
// later than the held limit, up to its own; with the hold it never passes
// the held one.
TEST(WakeLeadRule, GrowsPastTheHeldLimitOnlyWhenUnheld) {
    constexpr int64_t kInterval = 30'000'000;
    struct Case {
        int64_t maxNs;
        int64_t lateNs;
        int64_t leadNs;
    };
    const Case cases[] = {
        {WakeLead::kMaxNs, 200'000, WakeLead::kMaxNs},
        {WakeLead::kUnheldMaxNs, 200'000, 200'000 + WakeLead::kMarginNs},
        {WakeLead::kUnheldMaxNs, WakeLead::kUnheldMaxNs - WakeLead::kMarginNs, WakeLead::kUnheldMaxNs},
        {WakeLead::kUnheldMaxNs, 2'000'000, WakeLead::kUnheldMaxNs},  // another process's time slice
    };
    for (const Case& c : cases) {
        WakeLead lead(c.maxNs);
        EXPECT_EQ(lead.For(kInterval), c.maxNs) << "the limit until the window is full";
        for (std::size_t i = 0; i < WakeLead::kWindow; ++i) lead.Woke(i == 7 ? c.lateNs : 20'000);
        EXPECT_EQ(lead.For(kInterval), c.leadNs) << c.maxNs << " " << c.lateNs;
        EXPECT_EQ(lead.For(400'000), 100'000) << "a quarter of the interval still bounds it";
    }
}

// Without the hold the fd first fires the unheld limit early.
TEST(PreciseTimer, UnheldServiceArmsTheLongerLead) {
    App();
    ArmingSys arming;
    sys::ScopedSys scope(arming);
    TimerFdService service(WakeLead::kUnheldMaxNs);
    auto timer = service.CreatePreciseTimer(2, [] {});
    timer->Start(30 * 1000);
    ASSERT_FALSE(arming.armed.empty());
    EXPECT_EQ(Ns(arming.armed.back().it_value), Ns(arming.lastNow) + 30'000'000 - WakeLead::kUnheldMaxNs);
    timer->Stop();
}

}  // namespace
}  // namespace zor::test
