// When things go wrong the keyer must neither key by accident nor go quiet
// about it: a port device that dies in the middle of a message (a USB
// adapter pulled), and a clipboard full of other programs' garbage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "CanonicalWave.h"
#include "PttSpans.h"
#include "SimFixture.h"
#include "core/keyer/KeyerRecords.h"

namespace zor::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

struct DeviceFailureCase {
    const char* name;
    const char* ini;
    const char* command;       // at 100
    int64_t failAt;            // the adapter is pulled out; plugged in again at 4000
    const char* port;          // "COM2 /dev/ttyS1"
    int64_t reportedAt;        // the first line operation after failAt
    int64_t receiveAt;         // the cycle's "RX", as without the failure
    int64_t firstTryAt;        // a second of scan ticks after the report
    int64_t backAt;            // the first try after 4000
    std::vector<std::string> restWrites;   // at backAt
    std::vector<std::string> pttOnWrites;  // at 5500
};

void PrintTo(const DeviceFailureCase& c, std::ostream* os) { *os << c.name; }

class DeviceFailure : public SimFixture, public ::testing::WithParamInterface<DeviceFailureCase> {};

TEST_P(DeviceFailure, IsNamedTheCycleRunsOnAndThePortIsBackWithinASecondOfBeingPluggedIn) {
    const DeviceFailureCase& c = GetParam();
    const std::string port = c.port;
    Ini(c.ini);
    dir_.Write("HELLO.WAV", CanonicalWave(1000));
    Script(std::string("100 clip ") + c.command + "\n" +  //
           "5500 clip {$QuorinZOR;1;4;}\n" +             //
           "6000 clip {$QuorinZOR;1;8;}\n");
    World().At(c.failAt, [this, port] {
        World().FailDevice(port + ": Input/output error");
        World().SetPortFailure(port + ": No such file or directory");
    });
    World().At(4000, [this] { World().SetPortFailure(""); });
    RunTo(6500);

    // Told by the first line operation after the failure; the tries each
    // second tell only a new reason, and the one that opens the port.
    const auto said = [](int64_t at, const std::string& text) {
        return std::to_string(at) + " label LabelMessage " + text;
    };
    EXPECT_THAT(Lines("label LabelMessage", c.failAt),
                ElementsAre(said(c.reportedAt, port + ": Input/output error"),
                            said(c.firstTryAt, port + ": No such file or directory"),
                            said(c.backAt, port + ": open again, lines at rest")));
    EXPECT_FALSE(Lines("out |in ", 101, c.failAt - 1).empty()) << "the device worked before";
    EXPECT_THAT(Lines("out |in ", c.failAt, c.backAt - 1), IsEmpty()) << "a dead device takes no writes";

    // The cycle keeps its timing and ends in receive with PTT off called.
    EXPECT_EQ(TimeOf("status 0", 2), c.receiveAt);
    EXPECT_EQ(Lines("ptt off", c.receiveAt, c.receiveAt).size(), 1u);

    // Opened again, the lines are put at rest, and they work.
    EXPECT_THAT(Lines("out |in ", c.backAt, c.backAt), ElementsAreArray(c.restWrites));
    EXPECT_THAT(Lines("out ", 5500, 5500), ElementsAreArray(c.pttOnWrites));
    EXPECT_FALSE(Lines("out ", 6000, 6000).empty()) << "abort drops PTT on the device again";
    EXPECT_EQ(Form().LabelStatus.Caption(), "RX");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DeviceFailure,
    ::testing::Values(
        // TEST at 100 characters a minute: key units from 351 to 1611, each a write.
        DeviceFailureCase{"SerialMidCw", "", "{$QuorinZOR;1;1;TEST;100;0}", 600, "COM2 /dev/ttyS1", 651, 2111, 1650,
                          4650, {"4650 out 0x2FC 0x00"}, {"5500 out 0x2FC 0x02", "5500 out 0x2F8 0x00"}},
        // The detect input is read every tick: the failure shows even between key writes.
        DeviceFailureCase{"SerialPttDetectRead", "PTTDetect=1", "{$QuorinZOR;1;1;TEST;100;0}", 600, "COM2 /dev/ttyS1",
                          600, 2111, 1600, 4600, {"4600 out 0x2FC 0x00", "4600 in 0x2FE 0x00"},
                          {"5500 out 0x2FC 0x02", "5500 out 0x2F8 0x00"}},
        // Read-modify-write: the read of the control register meets it.
        DeviceFailureCase{"ParallelRmwMidCw", "InterfaceMode=4\nInterfaceAddress=1", "{$QuorinZOR;1;1;TEST;100;0}",
                          600, "LPT1 /dev/parport0", 651, 2111, 1650, 4650, {"4650 in 0x37A 0x00", "4650 out 0x37A 0x08"},
                          {"5500 out 0x37A 0x0D"}},
        // Nothing touches the port while a voice message plays: PTT off at its end finds it.
        DeviceFailureCase{"ParallelDuringVoice", "InterfaceMode=2\nInterfaceAddress=1", "{$QuorinZOR;1;2;HELLO.WAV;0}",
                          600, "LPT1 /dev/parport0", 1601, 1601, 2600, 4600, {"4600 out 0x37A 0x0A"},
                          {"5500 out 0x37A 0x0F", "5500 out 0x378 0x00"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A device that will not open at start-up is named at once and tried again
// every second; the first try after it can be opened brings it into use.
using DeviceThatWillNotOpen = SimFixture;

TEST_F(DeviceThatWillNotOpen, IsNamedOnceAndTriedEverySecondUntilItOpens) {
    World().SetPortFailure("COM2 /dev/ttyS1: Permission denied");
    Script("100 clip {$QuorinZOR;1;1;E;100;0}\n"
           "3200 clip {$QuorinZOR;1;4;}\n");
    World().At(2100, [this] { World().SetPortFailure(""); });
    RunTo(3500);
    EXPECT_THAT(Lines("label LabelMessage"),
                ElementsAre("0 label LabelMessage COM2 /dev/ttyS1: Permission denied", "100 label LabelMessage E",
                            "3000 label LabelMessage COM2 /dev/ttyS1: open again, lines at rest"));
    EXPECT_EQ(TimeOf("ptt off", 2), 911) << "the cycle runs its course";
    EXPECT_THAT(Lines("out |in ", 0, 2999), IsEmpty());
    EXPECT_THAT(Lines("ptt|out |in ", 3000, 3000), ElementsAre("3000 ptt off", "3000 out 0x2FC 0x00"));
    EXPECT_THAT(Lines("out ", 3200), ElementsAre("3200 out 0x2FC 0x02", "3200 out 0x2F8 0x00"));
}

// Back while a transmission is under way (here a loop pause): it is aborted
// there, not carried on to key the rig without its on-delay.
using PortBackMidTransmission = SimFixture;

TEST_F(PortBackMidTransmission, AbortsTheTransmission) {
    // E every 2 s: PTT 101 to 911, key down 351 to 411, the next cycle at 2911.
    Script("100 clip {$QuorinZOR;1;1;E;100;2}\n");
    World().At(380, [this] { World().FailDevice("COM2 /dev/ttyUSB0: Input/output error"); });
    RunTo(4000);
    EXPECT_THAT(Lines("label LabelMessage", 101),
                ElementsAre("411 label LabelMessage COM2 /dev/ttyUSB0: Input/output error",
                            "1400 label LabelMessage COM2 /dev/ttyUSB0: open again, lines at rest"));
    EXPECT_THAT(Lines("lamp 0|ptt|out |status", 1400, 1400),
                ElementsAre("1400 lamp 0 red", "1400 ptt off", "1400 out 0x2FC 0x00", "1400 status 0",
                            "1400 lamp 0 white"));
    EXPECT_THAT(Lines("ptt on|out ", 1401), IsEmpty()) << "the loop does not come back";
    EXPECT_EQ(KeyerState.SequenceState, -1);
}

// Back while the CW is still being sent: the fresh port gets only the lines
// at rest, at once. Lifting the key there would write PTT alone to a rig that
// never heard the transmission, and hold it for the off-delay.
TEST_F(PortBackMidTransmission, KeepsTheFreshPortAtRest) {
    // TEST four times at 100 characters a minute: keying from 351 to past 6000.
    Script("100 clip {$QuorinZOR;1;1;TEST TEST TEST TEST;100;0}\n");
    World().At(380, [this] { World().FailDevice("COM2 /dev/ttyUSB0: Input/output error"); });
    RunTo(3000);
    EXPECT_THAT(Lines("label LabelMessage", 1400, 1400),
                ElementsAre("1400 label LabelMessage COM2 /dev/ttyUSB0: open again, lines at rest"));
    EXPECT_THAT(Lines("out |in ", 1400), ElementsAre("1400 out 0x2FC 0x00"));
    EXPECT_THAT(Lines("ptt|status", 1400), ElementsAre("1400 ptt off", "1400 status 0"));
    EXPECT_EQ(KeyerState.SequenceState, -1);
}

// What other programs leave on the clipboard, the logger's own commands
// among it. A text is the keyer's only when it begins with the prefix; the
// generator's texts never do (a random text never begins with "{"), the
// near misses are made not to.
class ClipboardGarbage : public SimFixture {
protected:
    static constexpr int kRandomTexts = 10000;
    static constexpr int64_t kHoldMs = 60;   // each text's time on the clipboard
    static constexpr int kEvery = 97;        // every 97th text is a real command
    static constexpr int64_t kFirstAt = 1000;

    static std::string RandomBytes(std::mt19937& rng, std::size_t length, int low = 0, int high = 255) {
        std::uniform_int_distribution<int> byte(low, high);
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += static_cast<char>(byte(rng));
        if (!text.empty() && text[0] == '{') text[0] = '[';
        return text;
    }

    static std::string GarbageText(std::mt19937& rng, int i) {
        static const std::vector<std::string> kNearMisses = {
            "{$QuorinZOR",                                // the prefix less its ";"
            "{$quorinzor;1;4;}",                          // another letter case
            "{$QUORINZOR;1;4;}",
            " {$QuorinZOR;1;4;}",                         // a space before it
            "{$QuorinZOR:1;4;}",
            std::string("\0{$QuorinZOR;1;4;}", 18),       // a NUL ends the text before it
            std::string("{$QuorinZ\0OR;1;4;}", 18),       // ... or inside it
            "{$QuorinZOR\xC0\xBB" "1;4;}",                // ";" as an overlong UTF-8 form
            "{$QuorinZOR\xEF\xBC\x9B" "1;4;}",            // a full-width semicolon
            "\xEF\xBB\xBF{$QuorinZOR;1;4;}",              // a byte-order mark first
            "{$QuorinZOR\xED\xA0\x80;1;4;}",              // a UTF-16 surrogate
        };
        std::uniform_int_distribution<std::size_t> shortLength(0, 80);
        if (i % 1000 == 999) return RandomBytes(rng, 5000);
        if (i % 100 == 50) return RandomBytes(rng, 300);
        if (i % 37 == 0) return kNearMisses[static_cast<std::size_t>(i / 37) % kNearMisses.size()];
        if (i % 10 == 3) return RandomBytes(rng, 1 + shortLength(rng), 0x80, 0xFF);  // no valid UTF-8 at all
        if (i % 10 == 7) {
            std::string text = RandomBytes(rng, 2 + shortLength(rng), 0x20, 0x7E);
            text[text.size() / 2] = '\0';
            return text;
        }
        return RandomBytes(rng, shortLength(rng));
    }

    struct RealCommand {
        int64_t at;
        char kind;  // the command digit
        std::string text;
    };

    // CW, speed, PTT, abort in turn; every other PTT command carries a long
    // tail of garbage, which the watcher cuts at 255 characters.
    static RealCommand Command(std::mt19937& rng, int k, int64_t at) {
        switch (k % 4) {
            case 0: return {at, '1', "{$QuorinZOR;1;1;CQ " + std::to_string(k) + ";150;0}"};
            case 1: return {at, '3', "{$QuorinZOR;1;3;" + std::to_string(60 + k % 141) + "}"};
            case 2: return {at, '4', "{$QuorinZOR;1;4;}" + (k % 8 == 2 ? RandomBytes(rng, 5000) : std::string())};
            default: return {at, '8', "{$QuorinZOR;1;8;}"};
        }
    }
};

TEST_F(ClipboardGarbage, ActsOnEveryRealCommandOnceAndNeverHoldsPtt) {
    std::mt19937 rng(20240601);
    std::vector<RealCommand> real;
    std::string lastText;
    int64_t at = kFirstAt;
    for (int placed = 0, garbage = 0; garbage < kRandomTexts; ++placed, at += kHoldMs) {
        std::string text;
        if (placed % kEvery == kEvery - 1) {
            real.push_back(Command(rng, static_cast<int>(real.size()), at));
            text = real.back().text;
        } else {
            text = GarbageText(rng, garbage++);
        }
        World().At(at, [this, text] { World().SetClipboardText(text); });
        lastText = std::move(text);
    }
    const int64_t end = at + 10000;
    RunTo(end);
    ASSERT_EQ(real.size(), 104u);

    // Each real command taken off once, within its time on the clipboard,
    // and shown; nothing else ever taken.
    const auto emptied = TimesOf("clipboard empty");
    const auto shown = Lines("label Label_CmdStr ");
    ASSERT_EQ(emptied.size(), real.size());
    ASSERT_EQ(shown.size(), real.size());
    for (std::size_t k = 0; k < real.size(); ++k) {
        SCOPED_TRACE("real command " + std::to_string(k) + " at " + std::to_string(real[k].at));
        EXPECT_GE(emptied[k], real[k].at);
        EXPECT_LT(emptied[k], real[k].at + kHoldMs);
        EXPECT_EQ(LineTime(shown[k]), emptied[k]);
        const std::string caption = LineEvent(shown[k]).substr(std::string("label Label_CmdStr ").size());
        EXPECT_EQ(caption.substr(0, 15), std::string("{$QuorinZOR;1;") + real[k].kind);
        EXPECT_LE(caption.size(), 255u);
    }
    EXPECT_EQ(World().ClipboardUtf8(), lastText) << "the last foreign text is still there";

    // PTT: a CW cycle goes on and off before the next command comes; a PTT
    // command holds it until the abort after it. Nothing else raises it.
    const PttSpans spans = PttSpansOf(Trace());
    EXPECT_FALSE(spans.open.has_value()) << "PTT left on since " << spans.open.value_or(0);
    ASSERT_EQ(spans.closed.size(), real.size() / 2);
    int64_t longest = 0;
    for (std::size_t n = 0; n < spans.closed.size(); ++n) {
        // The n-th span belongs to the 2n-th command: CW and PTT commands
        // take every other place in the turn.
        const PttSpan& span = spans.closed[n];
        const std::size_t k = 2 * n;
        SCOPED_TRACE("PTT span " + std::to_string(span.on) + ".." + std::to_string(span.off));
        EXPECT_GE(span.on, real[k].at);
        EXPECT_LE(span.on, real[k].at + kHoldMs + 1);
        if (real[k].kind == '1') {
            EXPECT_LT(span.off, real[k + 1].at) << "the CW cycle ends on its own";
        } else {
            ASSERT_EQ(real[k].kind, '4');
            EXPECT_GE(span.off, real[k + 1].at) << "held until the abort";
            EXPECT_LT(span.off, real[k + 1].at + kHoldMs);
        }
        longest = std::max(longest, span.Length());
    }
    EXPECT_LE(longest, kEvery * kHoldMs + kHoldMs) << "no longer than a PTT command held until its abort";

    Form().ButtonAbortClick();
    EXPECT_EQ(World().Register(0x2FC), 0x00) << "modem control register: DTR and RTS off";
}

}  // namespace
}  // namespace zor::test
