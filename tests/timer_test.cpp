// The keyer's timer rules on the virtual clock. The sequencer and the CW clock
// lean on every one of them: a repeated "enable" must not stretch a unit, a
// new interval must cut the wait in progress, missed ticks must not pile up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SimFixture.h"
#include "core/keyer/Timer.h"
#include "platform/virtual/VirtualPlatform.h"

namespace zor::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A bare virtual world with timers on it, no keyer.
class VirtualClock : public ::testing::Test {
protected:
    VirtualClock() { InstallPlatform(world_.Services()); }
    ~VirtualClock() override { InstallPlatform(Platform{}); }

    // A timer that logs "name@ms" on every tick.
    std::unique_ptr<Timer> MakeTimer(const std::string& name, int priority, uint32_t interval) {
        return std::make_unique<Timer>(priority, interval,
                                       [this, name] { log_.push_back(name + "@" + std::to_string(world_.Now())); });
    }

    VirtualPlatform world_;
    std::vector<std::string> log_;
};

struct TimerCase {
    const char* name;
    // Calls made on a timer of interval 10, created stopped, at the given times.
    std::vector<std::pair<int64_t, std::function<void(Timer&)>>> actions;
    int64_t until;
    std::vector<std::string> ticks;
};

void Enable(Timer& t) { t.SetEnabled(true); }
void Disable(Timer& t) { t.SetEnabled(false); }
std::function<void(Timer&)> Interval(int64_t ms) {
    return [ms](Timer& t) { t.SetInterval(ms); };
}

class TimerRules : public VirtualClock, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(TimerRules, TicksAt) {
    const TimerCase& c = GetParam();
    auto timer = MakeTimer("t", 0, 10);
    for (const auto& [at, action] : c.actions) world_.At(at, [&timer, action = action] { action(*timer); });
    world_.Run(c.until);
    EXPECT_THAT(log_, ElementsAreArray(c.ticks));
}

INSTANTIATE_TEST_SUITE_P(
    VirtualClock, TimerRules,
    ::testing::Values(
        TimerCase{"Periodic", {{0, Enable}}, 35, {"t@10", "t@20", "t@30"}},
        TimerCase{"EnableTwiceChangesNothing", {{0, Enable}, {5, Enable}, {15, Enable}}, 35, {"t@10", "t@20", "t@30"}},
        TimerCase{"DisableDropsTheCount", {{0, Enable}, {15, Disable}, {18, Enable}}, 40, {"t@10", "t@28", "t@38"}},
        TimerCase{"NewIntervalRestartsTheCount", {{0, Enable}, {5, Interval(20)}}, 70, {"t@25", "t@45", "t@65"}},
        TimerCase{"SameIntervalChangesNothing", {{0, Enable}, {5, Interval(10)}}, 25, {"t@10", "t@20"}},
        TimerCase{"StoppedTimerOnlyStoresTheInterval", {{0, Interval(20)}, {7, Enable}}, 50, {"t@27", "t@47"}},
        TimerCase{"IntervalZeroNeverFires", {{0, Interval(0)}, {0, Enable}, {1000, Interval(10)}}, 1025,
                  {"t@1010", "t@1020"}},
        // -1 ms as the keyer computes it is 0xFFFFFFFF ms unsigned: 49.7 days.
        TimerCase{"NegativeIntervalIsAVeryLongWait", {{0, Interval(-1)}, {0, Enable}}, 0xFFFFFFFFLL,
                  {"t@4294967295"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualClock, NegativeIntervalReadsBackUnsigned) {
    auto timer = MakeTimer("t", 0, 10);
    timer->SetInterval(-250);
    EXPECT_EQ(timer->Interval(), 0xFFFFFFFFu - 249);
}

TEST_F(VirtualClock, TicksMissedDuringABlockingWaitAreDeliveredOnce) {
    auto timer = MakeTimer("t", 0, 10);
    timer->SetEnabled(true);
    world_.At(25, [this] {
        log_.push_back("wait@25");
        Os().wait->Sleep(100);
    });
    world_.Run(145);
    // 30..120 fell due during the wait: one tick when it ends, then the grid.
    EXPECT_THAT(log_, ElementsAre("t@10", "t@20", "wait@25", "t@125", "t@130", "t@140"));
}

TEST_F(VirtualClock, WhatFellDueInAWaitRunsInTimeOrderAfterIt) {
    auto timer = MakeTimer("t", 0, 10);
    timer->SetEnabled(true);
    world_.At(5, [] { Os().wait->Sleep(50); });
    world_.At(30, [this] { log_.push_back("event30@" + std::to_string(world_.Now())); });
    world_.Run(70);
    // The tick due at 10 came before the event of 30, both after the wait.
    EXPECT_THAT(log_, ElementsAre("t@55", "event30@55", "t@60", "t@70"));
}

TEST_F(VirtualClock, TiesGoToTheScriptEventThenByPriority) {
    // Created out of order: the priority decides, not the order of creation.
    auto cw = MakeTimer("cw", 2, 10);
    auto scan = MakeTimer("scan", 0, 10);
    auto seq = MakeTimer("seq", 1, 10);
    for (auto* t : {cw.get(), scan.get(), seq.get()}) t->SetEnabled(true);
    world_.At(10, [this] { log_.push_back("event@10"); });
    world_.Run(10);
    EXPECT_THAT(log_, ElementsAre("event@10", "scan@10", "seq@10", "cw@10"));
}

TEST_F(VirtualClock, ATimerStoppedOrRestartedByAnEarlierHandlerAtTheSameMsDoesNotFire) {
    auto stopped = MakeTimer("stopped", 1, 10);
    auto restarted = MakeTimer("restarted", 2, 10);
    // The first handler at 10 stops one timer and gives the other a new interval.
    Timer first(0, 10, [&] {
        log_.push_back("first@" + std::to_string(world_.Now()));
        stopped->SetEnabled(false);
        restarted->SetInterval(15);
    });
    stopped->SetEnabled(true);
    restarted->SetEnabled(true);
    world_.At(10, [&] { log_.push_back("event@10"); });
    first.SetEnabled(true);
    world_.Run(25);
    EXPECT_THAT(log_, ElementsAre("event@10", "first@10", "first@20", "restarted@25"));
}

TEST_F(VirtualClock, AScriptEventAtATieStopsTheTimerBeforeItFires) {
    auto timer = MakeTimer("t", 0, 10);
    timer->SetEnabled(true);
    world_.At(20, [&timer] { timer->SetEnabled(false); });
    world_.Run(50);
    EXPECT_THAT(log_, ElementsAre("t@10"));
}

// The keyer's own three timers: at a tie the clipboard scan goes before the CW
// clock, so a speed command seen at that millisecond restarts the unit and the
// CW tick due then does not come.
class KeyerTimerTies : public SimFixture {};

TEST_F(KeyerTimerTies, ScanTickBeforeCwTickAtTheSameMs) {
    // On-delay 249: PTT on at 101, units at 350, 410, ..., 650 (a scan tick too).
    Ini("TXDelayOn=249");
    Script(R"(
100 clip {$QuorinZOR;1;1;5;100;0}
640 clip {$QuorinZOR;1;3;200}
)");
    RunTo(2000);
    EXPECT_THAT(Lines("key", 600, 900),
                ElementsAre("680 key up", "710 key down", "740 key up", "770 key down", "800 key up"));
    EXPECT_THAT(Lines("key", 650, 650), IsEmpty());
}

}  // namespace
}  // namespace zor::test
