// The 50 ms clipboard watcher in virtual time: which clipboard texts it takes,
// the PTT-detect input, interface changes, the details panel, and the speed
// command's way back to the command that ran before it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CanonicalWave.h"
#include "SimFixture.h"
#include "core/keyer/KeyerRecords.h"
#include "platform/shared/ClipboardOffers.h"

namespace zor::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class Watcher : public SimFixture {};

// Text that is not exactly the keyer's prefix belongs to someone else.
class ForeignText : public SimFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(ForeignText, IsNeverTouched) {
    const std::string text = GetParam();
    Script("100 clip " + text);
    RunTo(2000);
    EXPECT_THAT(Lines(".*", 1), IsEmpty());
    EXPECT_TRUE(World().ClipboardHasText());
    EXPECT_EQ(World().ClipboardUtf8(), text);
}

INSTANTIATE_TEST_SUITE_P(Watcher, ForeignText,
                         ::testing::Values("CQ TEST de logger", "{$quorinzor;1;4;}", "{$QUORINZOR;1;4;}",
                                           "{$QuorinZOR", " {$QuorinZOR;1;4;}", "{$QuorinZOR:1;4;}"));

// The prefix makes it ours: it is taken off and shown, but a first field that
// is not 1 changes nothing else.
class NotForThisVersion : public SimFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(NotForThisVersion, IsTakenAndShownOnly) {
    const std::string text = GetParam();
    Script("100 clip " + text);
    RunTo(3000);
    EXPECT_THAT(Lines(".*", 1), ElementsAre("100 clipboard empty", "100 label Label_CmdStr " + text));
    EXPECT_FALSE(World().ClipboardHasText());
    EXPECT_EQ(KeyerState.Command, -1);
    EXPECT_EQ(KeyerState.PreviousCommand, 0);
}

INSTANTIATE_TEST_SUITE_P(Watcher, NotForThisVersion,
                         ::testing::Values("{$QuorinZOR;0;1;CQ;100;0}", "{$QuorinZOR;1", "{$QuorinZOR;2;4;}",
                                           "{$QuorinZOR;;9;}"));

TEST_F(Watcher, EachCommandActsOnce) {
    Script("100 clip {$QuorinZOR;1;1;E;100;0}");
    RunTo(3000);
    EXPECT_EQ(TimesOf("clipboard empty"), std::vector<int64_t>{100});
    EXPECT_EQ(TimesOf("ptt on"), std::vector<int64_t>{101});
}

// A command taken after a newer text replaced it: the newer text stays, as on
// the X clipboard, and "clipboard empty" comes only with the last one taken.
struct ReplacedCase {
    const char* name;
    const char* script;
    std::vector<int64_t> emptied;
    const char* left;  // the clipboard's text at the end ("" for none)
};

class ReplacedBeforeTaken : public SimFixture, public ::testing::WithParamInterface<ReplacedCase> {};

TEST_P(ReplacedBeforeTaken, IsLeftAlone) {
    const ReplacedCase& c = GetParam();
    Script(c.script);
    RunTo(3000);
    EXPECT_EQ(TimesOf("clipboard empty"), c.emptied);
    EXPECT_EQ(World().ClipboardUtf8(), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Watcher, ReplacedBeforeTaken,
    ::testing::Values(ReplacedCase{"ByPlainText", "65 clip {$QuorinZOR;1;1;E;100;0}\n75 clip hello", {}, "hello"},
                      ReplacedCase{"TwoCommandsInOneScan",
                                   "65 clip {$QuorinZOR;1;1;E;100;0}\n75 clip {$QuorinZOR;1;1;T;100;0}", {150}, ""},
                      ReplacedCase{"ThreeAbortsInOneScan",
                                   "60 clip {$QuorinZOR;1;8;}\n70 clip {$QuorinZOR;1;8;}\n80 clip {$QuorinZOR;1;8;}",
                                   {200},
                                   ""}),
    [](const ::testing::TestParamInfo<ReplacedCase>& info) { return std::string(info.param.name); });

// A clipboard manager puts back what the keyer takes: at once (diodon), before
// the next tick (parcellite) or ticks later. Each command still acts once, and
// the manager's copy is left on the clipboard.
class ManagerRestore : public SimFixture, public ::testing::WithParamInterface<int64_t> {};

TEST_P(ManagerRestore, IsNotANewCommand) {
    World().SetClipboardManager(GetParam());
    Script("100 clip {$QuorinZOR;1;1;E;100;0}");
    RunTo(5000);
    EXPECT_EQ(TimesOf("clipboard empty"), std::vector<int64_t>{100});
    EXPECT_EQ(TimesOf("ptt on"), std::vector<int64_t>{101});
    EXPECT_EQ(TimesOf("key down"), std::vector<int64_t>{351});
    EXPECT_TRUE(World().ClipboardHasText()) << "the manager never put it back";
    EXPECT_EQ(World().ClipboardUtf8(), "{$QuorinZOR;1;1;E;100;0}");
}

INSTANTIATE_TEST_SUITE_P(Watcher, ManagerRestore, ::testing::Values(0, 2, 30, 50, 500));

// The logger sending the same command again is heard again: the same program
// (also one that reads the clipboard, as under Wine), or a new one each time,
// beside a manager or not, replacing the manager's copy or the keyer's empty
// clipboard.
struct SentAgainCase {
    const char* name;
    ClipboardOffers::Client program;
    bool loggerReads;
    int64_t restoreAfterMs;  // the manager's; negative: none runs
};
void PrintTo(const SentAgainCase& c, std::ostream* os) { *os << c.name; }

class SentAgain : public SimFixture, public ::testing::WithParamInterface<SentAgainCase> {};

TEST_P(SentAgain, ActsAgain) {
    const SentAgainCase& c = GetParam();
    World().SetClipboardManager(c.restoreAfterMs);
    World().SetLoggerReadsClipboard(c.loggerReads);
    // PTT on at 100, 1100 and 2110 (before the manager's copy of the second
    // comes back), each ended by an abort 500 ms later.
    for (const int64_t at : {100, 1100, 2110}) {
        World().At(at, [this, program = c.program] { World().SetClipboardText("{$QuorinZOR;1;4;}", program); });
        World().At(at + 500, [this, program = c.program] { World().SetClipboardText("{$QuorinZOR;1;8;}", program); });
    }
    RunTo(5000);
    EXPECT_EQ(TimesOf("ptt on"), (std::vector<int64_t>{100, 1100, 2150}));
    EXPECT_EQ(TimesOf("clipboard empty"), (std::vector<int64_t>{100, 600, 1100, 1600, 2150, 2650}));
}

INSTANTIATE_TEST_SUITE_P(
    Watcher, SentAgain,
    ::testing::Values(SentAgainCase{"SameProgram", VirtualPlatform::kLogger, false, -1},
                      SentAgainCase{"SameProgramBesideAManager", VirtualPlatform::kLogger, false, 20},
                      SentAgainCase{"UnderWine", VirtualPlatform::kLogger, true, -1},
                      SentAgainCase{"UnderWineBesideAManager", VirtualPlatform::kLogger, true, 20},
                      SentAgainCase{"NewProgramEachTime", VirtualPlatform::kFreshProgram, false, -1},
                      SentAgainCase{"NewProgramEachTimeBesideAManager", VirtualPlatform::kFreshProgram, false, 20}),
    [](const ::testing::TestParamInfo<SentAgainCase>& info) { return std::string(info.param.name); });

// A logger under Wine reads the clipboard like a manager, but its commands are
// its own: any of them right after another is heard, the one just taken
// again only once the manager's time for putting it back is over.
TEST_F(Watcher, LoggerThatReadsTheClipboardIsHeardAtOnceForAnotherCommand) {
    World().SetLoggerReadsClipboard(true);
    Script(R"(
100 clip {$QuorinZOR;1;4;}
150 clip {$QuorinZOR;1;8;}
200 clip {$QuorinZOR;1;4;}
250 clip {$QuorinZOR;1;8;}
300 clip {$QuorinZOR;1;8;}
1100 clip {$QuorinZOR;1;8;}
)");
    RunTo(3000);
    EXPECT_EQ(TimesOf("clipboard empty"), (std::vector<int64_t>{100, 150, 200, 250, 1100}));
}

// A manager that gave the command itself (the keyer started while it held
// one, or the operator picked one from its history) puts it back at once.
TEST_F(Watcher, ManagersOwnCommandPutBackAtOnceActsOnce) {
    World().SetClipboardManager(400);
    World().At(100, [this] { World().SetClipboardText("{$QuorinZOR;1;1;E;100;0}", VirtualPlatform::kClipboardManager); });
    RunTo(5000);
    EXPECT_EQ(TimesOf("clipboard empty"), std::vector<int64_t>{100});
    EXPECT_EQ(TimesOf("key down"), std::vector<int64_t>{351});
    EXPECT_EQ(World().ClipboardUtf8(), "{$QuorinZOR;1;1;E;100;0}");
}

// Commands that come faster than the ticks are all carried out, in the order
// they came, and so is one whose owner exited before the tick (a program that
// serves its text and exits) though the manager put its copy back first.
TEST_F(Watcher, EveryCommandActsOnceInOrderWhateverBecameOfItsOwner) {
    World().SetClipboardManager(0);
    Script("100 clip {$QuorinZOR;1;2;NONE.WAV;0}");  // the manager has seen an emptied clipboard before
    World().At(1110, [this] { World().SetClipboardText("{$QuorinZOR;1;4;}"); });
    World().At(1120, [this] { World().SetClipboardText("DL1ABC", VirtualPlatform::kFreshProgram); });
    World().At(1130, [this] {
        World().SetClipboardText("{$QuorinZOR;1;8;}", VirtualPlatform::kFreshProgram);
        World().ClipboardOwnerExits();
    });
    RunTo(3000);
    // Newer texts had replaced both when they were taken: the clipboard is
    // left as it is. The manager's copy of the abort is carried out too (an
    // abort is never taken for a put-back), once, and left there.
    EXPECT_THAT(Lines("clipboard|ptt|label Label_CmdStr", 1101),
                ElementsAre("1150 label Label_CmdStr {$QuorinZOR;1;4;}", "1150 ptt on",
                            "1250 label Label_CmdStr {$QuorinZOR;1;8;}", "1250 ptt off",
                            "1300 ptt off"));
    EXPECT_EQ(World().ClipboardUtf8(), "{$QuorinZOR;1;8;}");
}

// What the clipboard held before the start (a manager's copy of the last
// command after a restart) is not carried out; a command is told once on the
// message line, and the next one sent is heard.
struct BeforeStartCase {
    const char* name;
    const char* old;
    bool told;
};

class HeldBeforeStart : public SimFixture, public ::testing::WithParamInterface<BeforeStartCase> {};

TEST_P(HeldBeforeStart, IsNotCarriedOut) {
    const BeforeStartCase& c = GetParam();
    World().SetClipboardManager(0);
    Script(std::string("0 oldclip ") + c.old + "\n1000 clip {$QuorinZOR;1;1;E;100;0}");
    RunTo(3000);
    const std::string told = "label LabelMessage A command on the clipboard from before the start was not carried out";
    EXPECT_EQ(TimesOf(told), c.told ? std::vector<int64_t>{50} : std::vector<int64_t>{});  // the first tick
    EXPECT_EQ(TimesOf("clipboard empty"), std::vector<int64_t>{1000});
    EXPECT_EQ(TimesOf("ptt on"), std::vector<int64_t>{1001});
    EXPECT_EQ(TimesOf("key down"), std::vector<int64_t>{1251});
    EXPECT_EQ(World().ClipboardUtf8(), "{$QuorinZOR;1;1;E;100;0}") << "the manager's copy stays";
}

INSTANTIATE_TEST_SUITE_P(Watcher, HeldBeforeStart,
                         ::testing::Values(BeforeStartCase{"Cw", "{$QuorinZOR;1;1;TEST;100;0}", true},
                                           BeforeStartCase{"Exit", "{$QuorinZOR;1;9;}", true},
                                           BeforeStartCase{"SameCommand", "{$QuorinZOR;1;1;E;100;0}", true},
                                           BeforeStartCase{"PlainText", "DL1ABC 599 001", false}),
                         [](const ::testing::TestParamInfo<BeforeStartCase>& info) { return std::string(info.param.name); });

// A manager putting back an abort: carried out (an abort is never taken for
// a put-back), once, and then left on the clipboard, so the manager has no
// emptied clipboard to fill again.
TEST_F(Watcher, AbortPutBackIsCarriedOutOnceAndLeft) {
    World().SetClipboardManager(20);
    Script("100 clip {$QuorinZOR;1;8;}");
    RunTo(3000);
    EXPECT_EQ(TimesOf("clipboard empty"), std::vector<int64_t>{100});
    EXPECT_EQ(TimesOf("ptt off"), (std::vector<int64_t>{0, 100, 150}));
    EXPECT_EQ(World().ClipboardUtf8(), "{$QuorinZOR;1;8;}");
}

// X client ids are handed out again: a sender may bear the id of a reader
// that has gone. Its abort must not be lost for a put-back of an earlier one.
TEST(ClipboardOffersTest, AbortFromAProgramWithAReadersIdIsSeen) {
    ClipboardOffers offers;
    const std::string abort = "{$QuorinZOR;1;8;}";
    offers.Answered(offers.NewOwner(11, 0), abort);
    EXPECT_EQ(offers.Read(), abort);
    EXPECT_TRUE(offers.Take(true));
    offers.KeyerOwns(10);
    offers.AskedBy(12);  // a reader while the keyer holds it empty; it exits
    offers.Answered(offers.NewOwner(12, 20), abort);  // a new sender, given the reader's id
    EXPECT_EQ(offers.Read(), abort);
}

TEST_F(Watcher, SerialPttDetectAbortsOnceAndHoldsTheCommandForThatTick) {
    Ini("PTTDetect=1");
    Script(R"(
100 clip {$QuorinZOR;1;1;E;100;0}
300 cts
300 clip {$QuorinZOR;1;4;}
3000 cts
3000 clip {$QuorinZOR;1;4;}
)");
    RunTo(4000);
    // The 300 tick sees the change, aborts the transmission (key up, the
    // off-delay, PTT off) and leaves the clipboard; the tick missed in the
    // pause reads the line quiet again and takes the command.
    EXPECT_THAT(Lines("in 0x2FE 0x01|key|sleep|ptt|clipboard", 101),
                ElementsAre("101 ptt on", "300 in 0x2FE 0x01", "300 key up", "300 sleep 250", "550 ptt off",
                            "550 clipboard empty", "550 ptt on",
                            // Idle or not, a change aborts, here without a pause,
                            // and the command waits for the next tick.
                            "3000 in 0x2FE 0x01", "3000 ptt off", "3050 clipboard empty", "3050 ptt on"));
    EXPECT_EQ(TimesOf("lamp 0 red"), (std::vector<int64_t>{0, 300, 3000}));
}

TEST_F(Watcher, ParallelErrorInputHoldsCommandsWhileOn) {
    Ini("InterfaceMode=2\nInterfaceAddress=1\nPTTDetect=1");
    Script(R"(
100 error on
120 clip {$QuorinZOR;1;4;}
260 error off
)");
    RunTo(250);
    EXPECT_TRUE(World().ClipboardHasText());
    RunTo(1000);
    // A level: every tick while it is on aborts, the command waits.
    EXPECT_THAT(Lines("ptt|clipboard", 1),
                ElementsAre("100 ptt off", "150 ptt off", "200 ptt off", "250 ptt off", "300 clipboard empty",
                            "300 ptt on"));
    EXPECT_THAT(Lines("out", 300), ElementsAre("300 out 0x37A 0x0F", "300 out 0x378 0x00"));
}

TEST_F(Watcher, PttDetectOffIgnoresTheInput) {
    Script("100 cts\n100 clip {$QuorinZOR;1;4;}");
    RunTo(1000);
    EXPECT_THAT(Lines("in|ptt|clipboard", 1), ElementsAre("100 clipboard empty", "100 ptt on"));
}

TEST_F(Watcher, InterfaceChangeReleasesTheOldPortFirst) {
    Script(R"(
100 clip {$QuorinZOR;1;4;}
200 clip {$QuorinZOR;1;0;250;250;2;1}
300 clip {$QuorinZOR;1;1;E;100;0}
)");
    RunTo(3000);
    EXPECT_THAT(Lines("ptt|key|out|save", 200, 200), ElementsAre("200 ptt off", "200 out 0x2FC 0x00", "200 save"));
    // From then on only LPT1's registers.
    EXPECT_THAT(Lines("ptt|key|out", 201),
                ElementsAre("301 ptt on", "301 out 0x37A 0x0F", "301 out 0x378 0x00", "551 key down",
                            "551 out 0x37A 0x07", "611 key up", "611 out 0x37A 0x0F", "1111 ptt off",
                            "1111 out 0x37A 0x0A"));
    EXPECT_EQ(KeyerState.PortBase, 0x378u);
    EXPECT_THAT(dir_.Read("ZOR.INI"), HasSubstr("InterfaceAddress=1\r\nInterfaceMode=2\r\n"));
}

TEST_F(Watcher, InterfaceChangeToNoneReleasesTheOldPort) {
    Script("100 clip {$QuorinZOR;1;4;}\n200 clip {$QuorinZOR;1;0;300}");
    RunTo(1000);
    // The short command reads mode 0: nothing to drive any more, so COM2's
    // PTT must not be left on.
    EXPECT_THAT(Lines("ptt|out", 200), ElementsAre("200 ptt off", "200 out 0x2FC 0x00"));
    EXPECT_EQ(KeyerState.PortBase, 0u);
}

TEST_F(Watcher, SpeedCommandAfterAVoiceMessageLeavesItTheLastCommand) {
    dir_.Write("cq.wav", CanonicalWave(1001));
    Script("100 clip {$QuorinZOR;1;2;cq.wav;0}\n2000 clip {$QuorinZOR;1;3;150}");
    RunTo(5000);
    EXPECT_THAT(Lines("ptt|key|sound play|status", 101),
                ElementsAre("101 status 2", "101 ptt on", "351 sound play cq.wav", "1602 ptt off", "1602 status 0"));
    EXPECT_EQ(TimeOf("label Label_Duration 1001 ms"), 351);
    EXPECT_EQ(KeyerState.Command, 2);
    EXPECT_EQ(KeyerState.CwSpeed, 150);
    EXPECT_THAT(Lines(".*", 2000), ElementsAre("2000 clipboard empty", "2000 label Label_CmdStr {$QuorinZOR;1;3;150}"));
}

TEST_F(Watcher, SpeedCommandFirstOfAllPutsBackMinusOne) {
    Script("100 clip {$QuorinZOR;1;3;150}");
    RunTo(1000);
    EXPECT_EQ(KeyerState.Command, -1);
    EXPECT_THAT(Lines("ptt|key", 1), IsEmpty());
}

TEST_F(Watcher, DetailsPanelCountsTicksAndShowsTheMixerVolume) {
    Ini("ShowDetails=1");
    World().SetMixerVolume(0x11112222);
    Script(R"(
120 mixer 0x0000FFFF
200 clip {$QuorinZOR;1;1;E;100;0}
)");
    RunTo(300);
    EXPECT_THAT(Lines("label Label_T100|label Label13"),
                ElementsAre("50 label Label_T100 1", "50 label Label13 32768/8738", "100 label Label_T100 2",
                            "150 label Label_T100 3", "150 label Label13 32768/65535", "200 label Label_T100 4",
                            // The transmission's start at 201 resets the count.
                            "250 label Label_T100 1", "300 label Label_T100 2"));
    EXPECT_EQ(KeyerSettings.WaveVolume, 0x0000FFFFu);
}

TEST_F(Watcher, DetailsHiddenLeaveTheLabelsAndTheWaveSetting) {
    Ini("Wave=1000");
    Script("120 mixer 0x0000FFFF\n10000 close");
    RunTo(20000);
    EXPECT_THAT(Lines("label Label_T100|label Label13"), IsEmpty());
    EXPECT_THAT(dir_.Read("ZOR.INI"), HasSubstr("Wave=1000\r\n"));
}

}  // namespace
}  // namespace zor::test
