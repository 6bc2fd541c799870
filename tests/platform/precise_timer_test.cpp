// The CW clock's precise timer: armed early, it must still tick at its due
// time and never before, and the early wake-up must not let it overtake a
// tick that falls due first. How late a tick comes is the benchmark's
// business (bench/e2e), not a test's: the machine may be busy.
#include <gtest/gtest.h>

#include <cerrno>
#include <sched.h>
#include <string>
#include <utility>
#include <vector>

#include "QtApp.h"
#include "platform/real/Sys.h"
#include "platform/real/TimerFdService.h"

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
    timer->Start(20);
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
        precise->Start(20);
        while (NowNs() < start + 500'000) {
        }
        ordinary->Start(19);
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

// The fd fires one lead early on the same grid; a short interval gets a
// quarter of itself as its lead, so the early wake-up never reaches back
// into the tick before. Priority is the program's business, not the timers':
// no timer asks for it.
TEST(PreciseTimer, FdArmedOneLeadEarlyOnTheSameGrid) {
    App();
    ArmingSys arming;
    sys::ScopedSys scope(arming);
    struct Case {
        uint32_t intervalMs;
        int64_t firstFdNs;  // after the start
    };
    const Case cases[] = {{30, 30'000'000 - TimerFdService::kPreciseLeadNs}, {1, 1'000'000 - TimerFdService::kPreciseLeadNs}};
    TimerFdService service;
    auto timer = service.CreatePreciseTimer(2, [] {});
    for (const Case& c : cases) {
        arming.armed.clear();
        timer->Start(c.intervalMs);
        ASSERT_FALSE(arming.armed.empty());
        const itimerspec& armed = arming.armed.back();
        EXPECT_EQ(Ns(armed.it_value), Ns(arming.lastNow) + c.firstFdNs) << c.intervalMs;
        EXPECT_EQ(Ns(armed.it_interval), int64_t{c.intervalMs} * 1'000'000) << c.intervalMs;
        timer->Stop();
    }
}

}  // namespace
}  // namespace zor::test
