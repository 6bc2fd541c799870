// An idle keyer sleeps: a scan tick that could change nothing is stepped
// over, and the grid stays, so a command is taken at the very tick the 50 ms
// polling takes it. (That the stepped-over ticks change nothing is what the
// stored traces show, byte for byte.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "SimFixture.h"
#include "core/form/Main.h"

namespace zor::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class IdleTicks : public SimFixture {};

struct AfterIdleCase {
    const char* name;
    int64_t clipAt;
    int64_t takenAt;
};

class CommandAfterIdle : public SimFixture, public ::testing::WithParamInterface<AfterIdleCase> {};

TEST_P(CommandAfterIdle, IsTakenAtTheGridTickAfterIt) {
    RunTo(10'000);
    // Ten seconds of ticks (50 .. 10,000) were not run.
    EXPECT_EQ(World().SkippedTicks(), 200u);
    Script(std::to_string(GetParam().clipAt) + " clip {$QuorinZOR;1;1;E;100;0}");
    RunTo(11'000);
    EXPECT_EQ(TimeOf("clipboard empty"), GetParam().takenAt);
    EXPECT_EQ(TimeOf("ptt on"), GetParam().takenAt + 1);
}

INSTANTIATE_TEST_SUITE_P(Grid, CommandAfterIdle,
                         ::testing::Values(AfterIdleCase{"JustAfterAPoint", 10'001, 10'050},
                                           AfterIdleCase{"Between", 10'021, 10'050},
                                           AfterIdleCase{"JustBeforeAPoint", 10'049, 10'050},
                                           // A script event goes before a tick at the same time.
                                           AfterIdleCase{"OnAPoint", 10'050, 10'050}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a tick acts on keeps the scan running, every tick of it.
struct AwakeCase {
    const char* name;
    const char* ini;
    std::function<void(VirtualPlatform&)> world;
    const char* script;
};

class KeptAwake : public SimFixture, public ::testing::WithParamInterface<AwakeCase> {};

TEST_P(KeptAwake, NoTickIsSkipped) {
    Ini(GetParam().ini);
    if (GetParam().world) GetParam().world(World());
    Script(GetParam().script);
    RunTo(2'000);
    EXPECT_EQ(World().SkippedTicks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Idle, KeptAwake,
    ::testing::Values(AwakeCase{"DetailsShown", "ShowDetails=1", {}, ""},
                      AwakeCase{"PttDetectOn", "PTTDetect=1", {}, ""},
                      AwakeCase{"PortToOpenAgain", "",
                                [](VirtualPlatform& w) { w.SetPortFailure("COM2 /dev/ttyS1: No such file or directory"); },
                                ""},
                      // PTT held from the first tick to the end of the window.
                      AwakeCase{"PttHeld", "", {}, "1 clip {$QuorinZOR;1;4;}"},
                      // A loop pause of a second between transmissions.
                      AwakeCase{"LoopPause", "TXDelayOn=10\nTXDelayOff=10", {}, "1 clip {$QuorinZOR;1;1;E;100;1}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IdleTicks, ATextLeftOnTheClipboardIsSeenOnceAndThenLetsTheScanSleep) {
    Script("1000 clip CQ TEST de logger");
    RunTo(1'000);
    const uint64_t before = World().SkippedTicks();
    RunTo(11'000);
    // The tick at 1000 saw the text; the 200 after it would only see it again.
    EXPECT_EQ(World().SkippedTicks() - before, 200u);
    EXPECT_EQ(World().ClipboardUtf8(), "CQ TEST de logger");
}

TEST_F(IdleTicks, ATransmissionOverLetsTheScanSleepAgain) {
    Ini("TXDelayOn=10\nTXDelayOff=10");
    Script("100 clip {$QuorinZOR;1;1;E;100;0}");
    RunTo(2'000);
    ASSERT_NE(TimeOf("ptt off"), -1);
    const uint64_t before = World().SkippedTicks();
    RunTo(3'000);
    EXPECT_EQ(World().SkippedTicks() - before, 20u);
}

// The sound server's failure comes from another thread, between handlers; the
// parked scan wakes and tells it at its next grid tick.
TEST_F(IdleTicks, APlaybackFailureComingWhileIdleIsToldAtTheNextGridTick) {
    RunTo(5'010);
    World().FailSound("E.WAV not played: no sound server (Connection refused)");
    RunTo(6'000);
    EXPECT_THAT(Lines("label LabelMessage", 5'000),
                ElementsAre("5050 label LabelMessage E.WAV not played: no sound server (Connection refused)"));
}

// So does what the WinKeyer line has to say (a serial port lost or back).
TEST_F(IdleTicks, ALineNoticeComingWhileIdleIsToldAtTheNextGridTick) {
    RunTo(5'010);
    World().WinKeyer().AddNotice("/dev/ttyUSB1: the WinKeyer port is gone; looking for it every second");
    RunTo(6'000);
    EXPECT_THAT(Lines("label LabelMessage", 5'000),
                ElementsAre("5050 label LabelMessage /dev/ttyUSB1: the WinKeyer port is gone; looking for it every second"));
}

// What the view is told: nothing at all while the keyer idles with the
// details hidden; with them shown, the counter alone, once a tick.
class CountingView : public FormView {
public:
    void LabelChanged(LabelId id, const std::string&, uint32_t) override { calls.push_back(LabelName(id)); }
    void ShapeChanged(int, uint32_t) override { calls.push_back("shape"); }
    void CaptionChanged(const std::string&) override { calls.push_back("caption"); }
    void TitleChanged(const std::string&) override { calls.push_back("title"); }
    void BoundsChanged(int, int, int, int) override { calls.push_back("bounds"); }
    std::vector<std::string> calls;
};

TEST_F(IdleTicks, AnIdleViewIsToldNothingWithTheDetailsHidden) {
    CountingView view;
    Form().AttachView(&view);
    RunTo(100);
    view.calls.clear();
    RunTo(10'100);
    EXPECT_THAT(view.calls, IsEmpty());
    Form().AttachView(nullptr);
}

TEST_F(IdleTicks, WithTheDetailsShownTheViewIsToldOnlyTheCounterEachTick) {
    Ini("ShowDetails=1");
    CountingView view;
    Form().AttachView(&view);
    RunTo(100);
    view.calls.clear();
    RunTo(300);
    EXPECT_THAT(view.calls, ElementsAre("Label_T100", "Label_T100", "Label_T100", "Label_T100"));
    Form().AttachView(nullptr);
}

}  // namespace
}  // namespace zor::test
