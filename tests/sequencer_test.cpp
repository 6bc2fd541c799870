// The transmit cycle in virtual time: when PTT and the key move for a CW
// message, speed changes on the fly, repeats, aborts in every state, the PTT
// command's hold, and cycles that lose their message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimFixture.h"
#include "core/keyer/KeyerRecords.h"

namespace zor::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class Sequencer : public SimFixture {};

TEST_F(Sequencer, OneLetterAtSpeed100) {
    // Seen by the scan tick at 100; the cycle's 1 ms start puts PTT on at 101.
    Script("100 clip {$QuorinZOR;1;1;E;100;0}");
    RunTo(5000);
    // 250 on-delay, 60 ms key down, then two off-delays of 250.
    EXPECT_THAT(Lines("ptt|key|status"), ElementsAre("0 ptt off", "0 status 0", "101 status 1", "101 ptt on",
                                                     "351 key down", "411 key up", "911 ptt off", "911 status 0"));
    EXPECT_THAT(Lines("lamp . red", 101), ElementsAre("101 lamp 1 red", "101 lamp 2 red", "351 lamp 3 red",
                                                     "351 lamp 4 red", "351 lamp 5 red", "661 lamp 6 red",
                                                     "911 lamp 7 red"));
    // Any sound is silenced before PTT drops, CW cycles included.
    EXPECT_THAT(Lines("sound|ptt", 911, 911), ElementsAre("911 sound stop", "911 ptt off"));
    EXPECT_EQ(KeyerState.SequenceState, -1);
    EXPECT_EQ(KeyerState.RepeatCount, 1);
    EXPECT_EQ(Form().Caption(), "Quorin ZOR");
    EXPECT_FALSE(Form().TimerSeqCtrl.Enabled());
    EXPECT_FALSE(Form().TimerCWString.Enabled());
}

struct SpeedCase {
    int speed;
    int unit;
};

class CwSpeed : public SimFixture, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(CwSpeed, UnitLengthIs6000OverSpeed) {
    const auto [speed, u] = GetParam();
    // "EE": a dot, the three-unit character gap, a dot; the key line is
    // written on every unit, changed or not.
    Script("100 clip {$QuorinZOR;1;1;EE;" + std::to_string(speed) + ";0}");
    RunTo(10000);
    const auto at = [](int t, const char* what) { return std::to_string(t) + " " + what; };
    EXPECT_THAT(Lines("ptt|key", 1), ElementsAre(at(101, "ptt on"), at(351, "key down"), at(351 + u, "key up"),
                                                 at(351 + 2 * u, "key up"), at(351 + 3 * u, "key up"),
                                                 at(351 + 4 * u, "key down"), at(351 + 5 * u, "key up"),
                                                 at(351 + 5 * u + 500, "ptt off")));
}

INSTANTIATE_TEST_SUITE_P(Sequencer, CwSpeed,
                         ::testing::Values(SpeedCase{20, 300}, SpeedCase{100, 60}, SpeedCase{150, 40},
                                           SpeedCase{200, 30}, SpeedCase{199, 30}, SpeedCase{21, 285}));

// "5" is five dots: units X.X.X.X.X at 60 ms from 351. A speed command seen at
// the 450 tick changes the unit at once and goes on with unit 3, the
// message not restarted.
struct SpeedChangeCase {
    const char* name;
    const char* command;
    std::vector<std::string> keyAfter450;
    int pttOff;
};

class SpeedChange : public SimFixture, public ::testing::WithParamInterface<SpeedChangeCase> {};

TEST_P(SpeedChange, DuringSending) {
    const SpeedChangeCase& c = GetParam();
    Script(std::string("100 clip {$QuorinZOR;1;1;5;100;0}\n420 clip ") + c.command);
    RunTo(5000);
    EXPECT_THAT(Lines("key", 0, 449), ElementsAre("351 key down", "411 key up"));
    EXPECT_THAT(Lines("key", 450), ElementsAreArray(c.keyAfter450));
    EXPECT_EQ(TimeOf("ptt off", 2), c.pttOff);
    EXPECT_THAT(Lines("ptt on"), ElementsAre("101 ptt on"));  // not restarted
    EXPECT_EQ(KeyerState.Command, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sequencer, SpeedChange,
    ::testing::Values(
        SpeedChangeCase{"Faster",
                        "{$QuorinZOR;1;3;200}",
                        {"480 key down", "510 key up", "540 key down", "570 key up", "600 key down", "630 key up",
                         "660 key down", "690 key up"},
                        1190},
        // 101 gives 59 ms: a new unit length, so the count restarts at 450.
        SpeedChangeCase{"OneMsShorter",
                        "{$QuorinZOR;1;3;101}",
                        {"509 key down", "568 key up", "627 key down", "686 key up", "745 key down", "804 key up",
                         "863 key down", "922 key up"},
                        1422},
        // 100 gives the unit already in use: nothing restarts.
        SpeedChangeCase{"SameUnit",
                        "{$QuorinZOR;1;3;100}",
                        {"471 key down", "531 key up", "591 key down", "651 key up", "711 key down", "771 key up",
                         "831 key down", "891 key up"},
                        1391}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sequencer, RepeatIntervalOneSendsTwentyFiveTimes) {
    Script("100 clip {$QuorinZOR;1;1;E;100;1}");
    RunTo(60000);
    const auto on = TimesOf("ptt on");
    const auto off = Lines("ptt off", 1);
    ASSERT_EQ(on.size(), 25u);
    ASSERT_EQ(off.size(), 25u);
    std::vector<int64_t> pauseStarts;
    for (std::size_t i = 0; i < 25; ++i) {
        EXPECT_EQ(on[i], 101 + 1810 * static_cast<int64_t>(i)) << "transmission " << i + 1;
        EXPECT_EQ(LineTime(off[i]), on[i] + 810) << "transmission " << i + 1;
        if (i > 0) {
            EXPECT_EQ(on[i] - LineTime(off[i - 1]), 1000) << "pause before " << i + 1;
        }
        if (i < 24) pauseStarts.push_back(LineTime(off[i]));
    }
    // Every pause shows "Loop" and the interval in brackets; the last does not.
    EXPECT_EQ(TimesOf("label LabelStatus Loop"), pauseStarts);
    EXPECT_EQ(TimesOf("label Label_Duration (1)"), pauseStarts);
    const int64_t last = LineTime(off[24]);
    EXPECT_THAT(Lines("status", last), ElementsAre(std::to_string(last) + " status 0"));
    EXPECT_THAT(Lines(".*", last + 1), IsEmpty());
    EXPECT_EQ(KeyerState.RepeatCount, 25);
    EXPECT_EQ(KeyerState.SequenceState, -1);
    EXPECT_EQ(Form().LabelStatus.Caption(), "RX");
}

// E with a repeat interval of 1 s: on-delay 101..351 (state 1), key down
// 351..411 and the clock's re-armed 250 to 661 (state 2), off-delay to 911
// (state 3), loop pause to 1911 (state 0).
struct AbortCase {
    const char* name;
    int at;
    std::vector<std::string> lines;
};

class AbortIn : public SimFixture, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(AbortIn, State) {
    const AbortCase& c = GetParam();
    Script("100 clip {$QuorinZOR;1;1;E;100;1}\n" + std::to_string(c.at) + " click Abort");
    RunTo(10000);
    EXPECT_THAT(Lines("key|sleep|ptt|out|status", c.at), ElementsAreArray(c.lines));
    EXPECT_EQ(KeyerState.SequenceState, -1);
    EXPECT_EQ(Form().LabelStatus.Caption(), "RX");
    EXPECT_FALSE(Form().TimerSeqCtrl.Enabled());
    EXPECT_FALSE(Form().TimerCWString.Enabled());
}

INSTANTIATE_TEST_SUITE_P(
    Sequencer, AbortIn,
    ::testing::Values(
        // Transmitting: lift the key, let the rig's off-delay pass, then PTT off.
        AbortCase{"OnDelay", 200,
                  {"200 key up", "200 out 0x2FC 0x02", "200 sleep 250", "450 ptt off", "450 out 0x2FC 0x00",
                   "450 status 0"}},
        AbortCase{"KeyDown", 380,
                  {"380 key up", "380 out 0x2FC 0x02", "380 sleep 250", "630 ptt off", "630 out 0x2FC 0x00",
                   "630 status 0"}},
        AbortCase{"MessageEnding", 500,
                  {"500 key up", "500 out 0x2FC 0x02", "500 sleep 250", "750 ptt off", "750 out 0x2FC 0x00",
                   "750 status 0"}},
        AbortCase{"OffDelay", 700,
                  {"700 key up", "700 out 0x2FC 0x02", "700 sleep 250", "950 ptt off", "950 out 0x2FC 0x00",
                   "950 status 0"}},
        // Loop pause: PTT is already off; no key-up, no pause.
        AbortCase{"LoopPause", 1400, {"1400 ptt off", "1400 out 0x2FC 0x00", "1400 status 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sequencer, TicksMissedInAbortsPauseComeOnceAfterIt) {
    Ini("ShowDetails=1");
    Script("100 clip {$QuorinZOR;1;1;E;100;0}\n200 click Abort");
    RunTo(600);
    // The scan ticks of 250..450 fell in the pause: one at 450, then 500.
    EXPECT_THAT(Lines("label Label_T100", 101), ElementsAre("150 label Label_T100 1", "450 label Label_T100 2",
                                                           "500 label Label_T100 3", "550 label Label_T100 4",
                                                           "600 label Label_T100 5"));
}

// A PTT command holds PTT until an abort, Clear or a new cycle.
struct PttHoldCase {
    const char* name;
    const char* ini;
    const char* then;  // at 1000
    std::vector<std::string> pttAfter100;
    const char* caption;
};

class PttHold : public SimFixture, public ::testing::WithParamInterface<PttHoldCase> {};

TEST_P(PttHold, EndsOnlyBy) {
    const PttHoldCase& c = GetParam();
    Ini(c.ini);
    // Configuration (same interface) and speed commands leave PTT on.
    Script(std::string(R"(
100 clip {$QuorinZOR;1;4;}
300 clip {$QuorinZOR;1;0;250;250;1;2}
400 clip {$QuorinZOR;1;3;150}
)") + c.then);
    RunTo(20000);
    EXPECT_THAT(Lines("ptt", 0, 100), ElementsAre("0 ptt off", "100 ptt on"));
    EXPECT_THAT(Lines("ptt|sleep", 101), ElementsAreArray(c.pttAfter100));
    EXPECT_EQ(Form().Caption(), c.caption);
}

INSTANTIATE_TEST_SUITE_P(
    Sequencer, PttHold,
    ::testing::Values(
        PttHoldCase{"Nothing", "", "", {}, "Quorin ZOR - PTT"},
        PttHoldCase{"Abort", "", "1000 click Abort", {"1000 ptt off"}, "Quorin ZOR"},
        PttHoldCase{"AbortCommand", "", "990 clip {$QuorinZOR;1;8;}", {"1000 ptt off"}, "Quorin ZOR"},
        // The manual button drives the line alone; the status stays "PTT".
        PttHoldCase{"Clear", "ShowDetails=1", "1000 click Clear", {"1000 ptt off"}, "Quorin ZOR - PTT"},
        PttHoldCase{"ClearWithDetailsHidden", "", "1000 click Clear", {}, "Quorin ZOR - PTT"},
        PttHoldCase{"NewCycle", "", "990 clip {$QuorinZOR;1;1;E;100;0}", {"1001 ptt on", "1811 ptt off"},
                    "Quorin ZOR"},
        PttHoldCase{"ClickExit", "", "1000 click Exit", {"1000 ptt off"}, "Quorin ZOR"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sequencer, PttCommandStopsARunningMessage) {
    Script("100 clip {$QuorinZOR;1;1;5;100;0}\n440 clip {$QuorinZOR;1;4;}");
    RunTo(5000);
    // PTT on lifts the key; nothing of the message follows.
    EXPECT_THAT(Lines("ptt|key|sleep|out", 450), ElementsAre("450 ptt on", "450 out 0x2FC 0x02", "450 out 0x2F8 0x00"));
    EXPECT_EQ(KeyerState.SequenceState, 0);
}

// A configuration command that replaces the CW command before its message
// starts leaves a cycle with nothing to send: it ends with PTT off.
struct LostMessageCase {
    const char* name;
    const char* script;
    std::vector<std::string> lines;
    int sent;
};

class LostMessage : public SimFixture, public ::testing::WithParamInterface<LostMessageCase> {};

TEST_P(LostMessage, CycleEndsWithPttOff) {
    const LostMessageCase& c = GetParam();
    Script(c.script);
    RunTo(20000);
    EXPECT_THAT(Lines("ptt|key|status|save", 101), ElementsAreArray(c.lines));
    // Ended without a message: no lamp 7, and it does not count as sent.
    const int64_t end = LineTime(c.lines.back());
    EXPECT_THAT(Lines("lamp 7", end, end), IsEmpty());
    EXPECT_EQ(KeyerState.RepeatCount, c.sent);
    EXPECT_EQ(KeyerState.SequenceState, -1);
    EXPECT_EQ(Form().Label_PTTOn.Caption(), "-");
    EXPECT_EQ(Form().Label_Duration.Caption(), "-");
    EXPECT_EQ(Form().LabelStatus.Caption(), "RX");
    EXPECT_FALSE(Form().TimerSeqCtrl.Enabled());
    EXPECT_EQ(Form().TimerSeqCtrl.Interval(), 1u);
    EXPECT_THAT(Lines("lamp [12] red", end), IsEmpty()) << "no transmission started at the end";
}

INSTANTIATE_TEST_SUITE_P(
    Sequencer, LostMessage,
    ::testing::Values(
        LostMessageCase{"OnDelay",
                        "100 clip {$QuorinZOR;1;1;E;100;0}\n200 clip {$QuorinZOR;1;0;250;250;1;2}",
                        {"101 status 1", "101 ptt on", "200 save", "351 ptt off", "351 status 0"},
                        0},
        // Accepted in a loop pause: the next start ends the cycle at once,
        // PTT never raised for a message that is no longer there.
        LostMessageCase{"LoopPause",
                        "100 clip {$QuorinZOR;1;1;E;100;1}\n1400 clip {$QuorinZOR;1;5;}",
                        {"101 status 1", "101 ptt on", "351 key down", "411 key up", "911 ptt off", "911 status 3",
                         "1400 save", "1911 status 0"},
                        1},
        // Accepted while the message is sent, on the same interface: this
        // transmission ends as it would have, the repeat never starts.
        LostMessageCase{"DuringTheMessage",
                        "100 clip {$QuorinZOR;1;1;E;100;2}\n400 clip {$QuorinZOR;1;0;250;250;1;2}",
                        {"101 status 1", "101 ptt on", "351 key down", "400 save", "411 key up", "911 ptt off",
                         "911 status 3", "2911 status 0"},
                        1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sequencer, NewCwCommandStopsTheOldClock) {
    // Old message at 40 ms units; a new one arrives while it is keying.
    Script("100 clip {$QuorinZOR;1;1;5;150;0}\n400 clip {$QuorinZOR;1;1;E;100;0}");
    RunTo(5000);
    EXPECT_THAT(Lines("key", 0, 399), ElementsAre("351 key down", "391 key up"));
    EXPECT_THAT(Lines("ptt|key", 400),
                ElementsAre("401 ptt on", "651 key down", "711 key up", "1211 ptt off"));
}

}  // namespace
}  // namespace zor::test
