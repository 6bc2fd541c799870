// The WinKeyer intake in virtual time: host bytes as loggers send them,
// against what the key and PTT lines do and what the keyer answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "SimFixture.h"
#include "TempWorkDir.h"
#include "core/keyer/KeyerRecords.h"
#include "core/winkey/WkBuffer.h"
#include "core/winkey/WkDecoder.h"
#include "core/winkey/WkMorse.h"

namespace zor::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr int64_t kMs = 1000;
// 24 wpm, the speed until a host sets one: 50 ms a unit.
constexpr int64_t kUnit = 50 * kMs;

using Edges = std::vector<std::pair<int64_t, bool>>;

class Wk : public SimFixture {
protected:
    // Host bytes at ms, in zor-sim's escapes.
    void Host(int64_t ms, const std::string& escaped) { Script(std::to_string(ms) + " wk " + escaped); }
    // A host that has opened the keyer (at 0 ms).
    void Opened() { Host(0, "\\x00\\x02"); }

    // (us, down) of every key write after start-up; (us, on) of every PTT write.
    Edges Keys() const { return KeyWrites(); }
    Edges Ptts() const { return PttWrites(); }
    // Every byte the keyer wrote to the host.
    std::string Sent() { return World().WinKeyer().Sent(); }
    WinKeyerIntake& Intake() { return Form().WinKeyer; }
};

// Key edges of marks ('.' and '-', ' ' an element gap, '/' a character gap)
// from the first key-down at start, in units.
Edges Ideal(int64_t start, const std::string& signs, int64_t unit = kUnit) {
    Edges edges;
    int64_t t = start;
    for (const char c : signs) {
        if (c == ' ') {
            t += unit;
        } else if (c == '/') {
            t += 3 * unit;
        } else {
            edges.emplace_back(t, true);
            t += (c == '.' ? 1 : 3) * unit;
            edges.emplace_back(t, false);
        }
    }
    return edges;
}

// --- the byte stream ------------------------------------------------------

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> got;  // "T<char>", "C<hex code>:<args>", "A<sub>:<args>"
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

std::string Show(const WkCommand& c) {
    char head[16];
    if (c.kind == WkCommand::Kind::kText) return std::string("T") + static_cast<char>(c.code);
    std::snprintf(head, sizeof head, "%c%02X:", c.kind == WkCommand::Kind::kAdmin ? 'A' : 'C', c.code);
    std::string out = head;
    for (const char b : c.args) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(b));
        out += hex;
    }
    return out;
}

class WkDecode : public ::testing::TestWithParam<DecodeCase> {};

// Argument bytes are taken whole, whatever they hold: never as text.
TEST_P(WkDecode, ArgumentsAreNeverText) {
    WkDecoder decoder;
    std::vector<std::string> got;
    WkCommand command;
    for (const char b : GetParam().bytes)
        if (decoder.Feed(static_cast<uint8_t>(b), command)) got.push_back(Show(command));
    EXPECT_EQ(got, GetParam().got);
    EXPECT_FALSE(decoder.InCommand());
}

INSTANTIATE_TEST_SUITE_P(
    WinKeyer, WkDecode,
    ::testing::Values(
        DecodeCase{"Text", "cq", {"Tc", "Tq"}},
        DecodeCase{"SpeedOfLetterA", std::string("\x02" "AB", 3), {"C02:41", "TB"}},
        DecodeCase{"LeadTailTwo", std::string("\x04" "AB" "C", 4), {"C04:4142", "TC"}},
        DecodeCase{"PotSetupThree", std::string("\x05" "ABC" "D", 5), {"C05:414243", "TD"}},
        DecodeCase{"LoadDefaultsFifteen", std::string("\x0F") + std::string(15, 'E') + "F",
                   {"C0F:454545454545454545454545454545", "TF"}},
        DecodeCase{"AdminEcho", std::string("\x00\x04" "U" "V", 4), {"A04:55", "TV"}},
        DecodeCase{"AdminOpenNoArgument", std::string("\x00\x02" "K", 3), {"A02:", "TK"}},
        DecodeCase{"AdminLoadEeprom256", std::string("\x00\x0D", 2) + std::string(256, 'X') + "Y",
                   {"A0D:" + [] {
                        std::string h;
                        for (int i = 0; i < 256; ++i) h += "58";
                        return h;
                    }(),
                    "TY"}},
        DecodeCase{"AdminRttyTwo", std::string("\x00\x13" "AB" "C", 5), {"A13:4142", "TC"}},
        DecodeCase{"PointerMoveTakesOneMore", std::string("\x16\x01" "A" "B", 4), {"C16:0141", "TB"}},
        DecodeCase{"PointerResetTakesNone", std::string("\x16\x00" "A", 3), {"C16:00", "TA"}},
        DecodeCase{"Merge", std::string("\x1B" "AR" "S", 4), {"C1B:4152", "TS"}},
        DecodeCase{"BufferedSpeedAndCancel", std::string("\x1C\x1E" "\x1E" "\x1F", 4), {"C1C:1E", "C1E:", "C1F:"}},
        DecodeCase{"HighBytesMeanNothing", std::string("\x80\xC4\xFF" "E", 4), {"TE"}},
        DecodeCase{"AdminCloseThenNulls", std::string("\x00\x03\x13\x13", 4), {"A03:", "C13:", "C13:"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WkBufferTest, XoffPastTwoThirdsAndNothingPastTheWhole) {
    WkBuffer buffer;
    WkItem c;
    c.ch = 'E';
    for (int i = 0; i < 170; ++i) ASSERT_TRUE(buffer.Push(c));
    EXPECT_FALSE(buffer.Xoff());
    ASSERT_TRUE(buffer.Push(c));
    EXPECT_TRUE(buffer.Xoff());
    while (buffer.Bytes() < WkBuffer::kCapacity) ASSERT_TRUE(buffer.Push(c));
    EXPECT_FALSE(buffer.Push(c));
    WkItem merge;
    merge.kind = WkItem::Kind::kMerge;
    buffer.Pop();
    EXPECT_FALSE(buffer.Push(merge));  // three bytes into one free
    EXPECT_EQ(buffer.Bytes(), WkBuffer::kCapacity - 1);
}

// N1MM's way with a callsign not yet typed: nulls held in its place,
// overwritten later; append mode drops what follows the new input.
TEST(WkBufferTest, PointerCommandsEditWhatHasNotGoneOut) {
    const auto text = [](WkBuffer b) {
        std::string s;
        while (!b.Empty()) {
            const WkItem i = b.Pop();
            s += i.kind == WkItem::Kind::kNop ? '_' : i.ch;
        }
        return s;
    };
    const auto ch = [](char c) {
        WkItem i;
        i.ch = c;
        return i;
    };
    WkBuffer b;
    b.Push(ch('T'));
    b.Push(ch('U'));
    b.AddNulls(3);
    b.Push(ch('K'));
    EXPECT_EQ(text(b), "TU___K");
    b.MoveInput(2, true);
    b.Push(ch('D'));
    b.Push(ch('L'));
    EXPECT_EQ(text(b), "TUDL_K");
    b.MoveInput(3, false);
    b.Push(ch('X'));
    EXPECT_EQ(text(b), "TUDX");
    b.Backspace();
    EXPECT_EQ(text(b), "TUD");
    b.ResetInput();
    EXPECT_TRUE(b.Empty());
}

TEST(WkMorseTest, TheWinKeyersSignsBesideTheKeyersTable) {
    const std::pair<char, const char*> cases[] = {
        {'a', ".-"},     {'Q', "--.-"},    {'<', ".-.-."}, {'>', "...-.-"}, {'[', ".-..."},
        {']', "-.--."},  {'=', "-...-"},   {'/', "-..-."}, {'?', "..--.."}, {'$', "...-..-"},
        {' ', ""},       {'|', ""},        {'~', ""},      {'\x7F', ""}};
    for (const auto& [ch, marks] : cases) EXPECT_EQ(WkMarks(ch), marks) << ch;
}

// --- admin and answers ----------------------------------------------------

struct AnswerCase {
    const char* name;
    std::string bytes;   // escaped
    std::string answer;  // what the keyer writes back
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class WkAnswer : public Wk, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(WkAnswer, AsAWinKeyerAnswers) {
    Host(100, GetParam().bytes);
    RunTo(200);
    EXPECT_EQ(Sent(), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    WinKeyer, WkAnswer,
    ::testing::Values(
        AnswerCase{"HostOpenIsRevision31", "\\x00\\x02", "\x1F"},
        AnswerCase{"Wk2ModeOpensAs23", "\\x00\\x0B\\x00\\x02", "\x17"},
        AnswerCase{"Wk1ModeOpensAs23", "\\x00\\x0A\\x00\\x02", "\x17"},
        AnswerCase{"Wk3ModeOpensAs31", "\\x00\\x0B\\x00\\x14\\x00\\x02", "\x1F"},
        AnswerCase{"EchoTestWhileClosed", "\\x00\\x04U", "U"},
        AnswerCase{"NothingButAdminBeforeOpen", "\\x15\\x07E", ""},
        AnswerCase{"StatusRequest", "\\x00\\x02\\x15", "\x1F\xC0"},
        // No pot: the set speed, as an offset from the pot's minimum.
        AnswerCase{"PotReadsTheSetSpeed", "\\x00\\x02\\x05\\x0A\\x19\\x00\\x02\\x1C\\x07", "\x1F\x92"},
        AnswerCase{"SpeedZeroKeepsTheLastSpeed", "\\x00\\x02\\x05\\x0A\\x19\\x00\\x02\\x1C\\x02\\x00\\x07",
                   "\x1F\x92"},
        AnswerCase{"PotBelowItsMinimum", "\\x00\\x02\\x05\\x0A\\x19\\x00\\x02\\x05\\x07", "\x1F\x80"},
        AnswerCase{"GetValuesGivesBackTheDefaultsLoaded",
                   "\\x00\\x02\\x0F\\xC4\\x18\\x05\\x32\\x00\\x00\\x05\\x1F\\x00\\x00\\x00\\x32\\x32\\x07\\x00"
                   "\\x00\\x07",
                   std::string("\x1F\xC4\x18\x05\x32\x00\x00\x05\x1F\x00\x00\x00\x32\x32\x07\x00", 16)},
        AnswerCase{"NoA2dInputs", "\\x00\\x05\\x00\\x06\\x00\\x09", std::string(3, '\0')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Wk, DumpWithoutAnEepromGivesTheSettingsInForce) {
    Host(100, "\\x00\\x02\\x02\\x1E\\x00\\x0C");
    RunTo(200);
    const std::string sent = Sent();
    ASSERT_EQ(sent.size(), 1u + 256u);
    EXPECT_EQ(static_cast<uint8_t>(sent[1]), 0xA5);
    EXPECT_EQ(sent[3], 30);  // the speed
}

// A host's bytes before it opens the keyer, and after it closes it, key nothing.
TEST_F(Wk, TextKeysOnlyWhileAHostHasTheKeyerOpen) {
    Host(100, "TEST");
    Host(1000, "\\x00\\x02\\x00\\x03E");
    Host(2000, "\\x00\\x02\\x00\\x01E");  // reset closes too
    RunTo(5000);
    EXPECT_THAT(Keys(), IsEmpty());
    EXPECT_THAT(Ptts(), IsEmpty());
}

// --- the cycle ------------------------------------------------------------

TEST_F(Wk, TextIsACycleWithTheKeyersOwnLeadAndTail) {
    Opened();
    Host(100, "E");
    RunTo(2000);
    // TXDelayOn and TXDelayOff (250 ms each) until a host sets a lead and a tail.
    EXPECT_THAT(Ptts(), ElementsAre(std::pair{100 * kMs, true}, std::pair{650 * kMs, false}));
    EXPECT_THAT(Keys(), ElementsAre(std::pair{350 * kMs, true}, std::pair{400 * kMs, false}));
    EXPECT_THAT(Lines("status|lamp . red", 100),
                ElementsAre("100 lamp 1 red", "100 status 1", "100 lamp 2 red", "350 lamp 3 red", "350 lamp 4 red",
                            "350 lamp 5 red", "400 lamp 6 red", "650 lamp 7 red", "650 status 0"));
    // Busy from the text's coming to the end of its last mark.
    EXPECT_THAT(Lines("wk-reply"), ElementsAre("0 wk-reply 1F", "100 wk-reply C4", "400 wk-reply C0"));
    EXPECT_EQ(KeyerState.SequenceState, -1);
}

struct LeadTailCase {
    const char* name;
    std::string setup;  // escaped host bytes after open
    int64_t leadMs;
    int64_t tailUs;     // from the last key-up to PTT off
};
void PrintTo(const LeadTailCase& c, std::ostream* os) { *os << c.name; }

class WkLeadTail : public Wk, public ::testing::WithParamInterface<LeadTailCase> {};

TEST_P(WkLeadTail, LeadAndTailAsTheHostSetsThem) {
    const LeadTailCase& c = GetParam();
    Opened();
    if (!c.setup.empty()) Host(10, c.setup);
    Host(100, "E");
    RunTo(5000);
    const Edges keys = Keys();
    const Edges ptts = Ptts();
    ASSERT_EQ(keys.size(), 2u);
    ASSERT_EQ(ptts.size(), 2u);
    EXPECT_EQ(keys[0].first - ptts[0].first, c.leadMs * kMs);
    EXPECT_EQ(ptts[1].first - keys[1].first, c.tailUs);
}

INSTANTIATE_TEST_SUITE_P(
    WinKeyer, WkLeadTail,
    ::testing::Values(
        LeadTailCase{"KeyersOwn", "", 250, 250 * kMs},
        // A lead of 0 would key as PTT rises: TXDelayOn stands.
        // A host's tail follows the letter space: three dit times, then tail x 10 ms.
        LeadTailCase{"LeadZeroIsTxDelayOn", "\\x04\\x00\\x05", 250, 3 * kUnit + 50 * kMs},
        LeadTailCase{"InTenMillisecondSteps", "\\x04\\x03\\x0C", 30, 3 * kUnit + 120 * kMs},
        LeadTailCase{"LongestLead", "\\x04\\xFA\\x01", 2500, 3 * kUnit + 10 * kMs},
        // K1EL's own example: 20 wpm, tail 7: 3 x 60 + 7 x 10 = 250 ms.
        LeadTailCase{"TailAtTwentyWpm", "\\x02\\x14\\x04\\x02\\x07", 20, 250 * kMs},
        // Tail 0: the hang time, 1, 1 1/3, 1 2/3 or 2 word spaces (7 units).
        LeadTailCase{"HangOneWord", "\\x04\\x02\\x00\\x09\\x05", 20, 7 * kUnit},
        LeadTailCase{"HangFourThirds", "\\x04\\x02\\x00\\x09\\x15", 20, 7 * kUnit * 4 / 3},
        LeadTailCase{"HangFiveThirds", "\\x04\\x02\\x00\\x09\\x25", 20, 7 * kUnit * 5 / 3},
        LeadTailCase{"HangTwoWords", "\\x04\\x02\\x00\\x09\\x35", 20, 14 * kUnit},
        LeadTailCase{"DefaultsLoaded",
                     "\\x0F\\x00\\x18\\x05\\x32\\x04\\x08\\x05\\x1F\\x00\\x00\\x00\\x32\\x32\\x05\\x00", 40,
                     3 * kUnit + 80 * kMs}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Wk, PttDisabledKeysTheKeyLineAlone) {
    Opened();
    Host(10, "\\x09\\x04");
    Host(100, "E");
    RunTo(2000);
    EXPECT_THAT(Ptts(), IsEmpty());
    EXPECT_THAT(Keys(), ElementsAre(std::pair{100 * kMs, true}, std::pair{150 * kMs, false}));
    EXPECT_EQ(KeyerState.SequenceState, -1);
    // RTS (bit 1 of the modem control register) never rises.
    for (const auto& line : Lines("out 0x2FC", 100))
        EXPECT_EQ(std::stoul(line.substr(line.rfind("0x")), nullptr, 16) & 0x02, 0u) << line;
}

// --- a host's own pacing -------------------------------------------------

// A sign read off the key edges: its first key-down, its last key-up, its
// marks.
struct Sign {
    int64_t start;
    int64_t end;
    std::string marks;
};

std::vector<Sign> SignsOf(const Edges& keys, int64_t unit) {
    std::vector<Sign> signs;
    for (std::size_t i = 0; i + 1 < keys.size(); i += 2) {
        const int64_t down = keys[i].first;
        const int64_t up = keys[i + 1].first;
        if (signs.empty() || down - signs.back().end >= 2 * unit) signs.push_back({down, down, ""});
        signs.back().marks += up - down >= 2 * unit ? '-' : '.';
        signs.back().end = up;
    }
    return signs;
}

// What the signs spell: a gap of five units or more is a word gap.
std::string Spelled(const std::vector<Sign>& signs, int64_t unit) {
    std::string text;
    for (std::size_t i = 0; i < signs.size(); ++i) {
        if (i > 0 && signs[i].start - signs[i - 1].end >= 5 * unit) text += ' ';
        char found = '?';
        for (char c = '!'; c <= 'Z'; ++c)
            if (WkMarks(c) == signs[i].marks) found = c;
        text += found;
    }
    return text;
}

int64_t MarkUnits(char c) {
    int64_t units = 0;
    for (const char m : WkMarks(c)) units += (m == '.' ? 1 : 3) + 1;
    return units - 1;
}

struct PaceCase {
    const char* name;
    std::vector<std::pair<int64_t, std::string>> host;  // (ms, escaped bytes), the keyer opened at 0
    int64_t unit;
    std::string spelled;        // what the key spells; "" unchecked
    std::vector<int64_t> starts;  // each sign's first key-down, us; empty: unchecked
    bool exactGaps;             // every gap between signs is 3 or 7 units
    std::size_t pttSpans;
};
void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

// fldigi at 24 wpm, tail 0 (the hang time): one write a character at its
// own clock, a word gap by waiting four units more, never a space.
PaceCase FldigiLike(const char* name, const std::string& text) {
    PaceCase c{name, {{10, "\\x04\\x00\\x00"}}, kUnit, text, {}, true, 1};
    int64_t t = 100;
    for (const char ch : text) {
        if (ch == ' ') {
            t += 4 * kUnit / kMs;
            continue;
        }
        c.host.emplace_back(t, std::string(1, ch));
        // TXDelayOn for fldigi's lead of 0: each sign keys 250 ms after it came.
        c.starts.push_back((t + 250) * kMs);
        t += (MarkUnits(ch) + 3) * kUnit / kMs;
    }
    return c;
}

class WkPace : public Wk, public ::testing::WithParamInterface<PaceCase> {};

// A sign keys no sooner than the cycle's lead after it came and never
// before the gap after the sign before: a host that paces its characters
// keeps its gaps, shifted by the lead; one that sends whole messages keys
// them at the keyer's own gaps.
TEST_P(WkPace, SignsKeepTheHostsPacing) {
    const PaceCase& c = GetParam();
    Opened();
    for (const auto& [ms, bytes] : c.host) Host(ms, bytes);
    RunTo(c.host.back().first + 20'000);
    const std::vector<Sign> signs = SignsOf(Keys(), c.unit);
    if (!c.spelled.empty()) {
        EXPECT_EQ(Spelled(signs, c.unit), c.spelled);
    }
    if (!c.starts.empty()) {
        std::vector<int64_t> starts;
        for (const Sign& s : signs) starts.push_back(s.start);
        EXPECT_EQ(starts, c.starts);
    }
    for (std::size_t i = 1; i < signs.size(); ++i) {
        const int64_t gap = signs[i].start - signs[i - 1].end;
        EXPECT_GE(gap, 3 * c.unit - 1) << "before sign " << i;
        if (c.exactGaps) {
            EXPECT_TRUE(gap == 3 * c.unit || gap == 7 * c.unit) << "before sign " << i << ": " << gap;
        }
    }
    const Edges ptts = Ptts();
    ASSERT_EQ(ptts.size(), 2 * c.pttSpans);
    // Every mark inside PTT.
    if (c.pttSpans > 0) {
        for (const auto& [t, down] : Keys()) {
            bool inside = false;
            for (std::size_t i = 0; i < ptts.size(); i += 2) inside |= t > ptts[i].first && t < ptts[i + 1].first;
            EXPECT_TRUE(inside) << t;
        }
    }
}

// 28 wpm: 300 ms a word space, 42.857 ms a unit.
constexpr int64_t kUnit28 = 1'200'000 / 28;
const std::string kFldigiDefaults28 =
    "\\x0f\\xc4\\x1c\\x06\\x32\\x00\\x00\\x0a\\x19\\x00\\x00\\x00\\x32\\x32\\x07\\xff";

INSTANTIATE_TEST_SUITE_P(
    WinKeyer, WkPace,
    ::testing::Values(
        // fldigi at 28 wpm as captured: the second C came 857 ms after Q, a
        // word gap it meant: Q ends at 2407.143, C keys 250 ms after it came,
        // seven units later (less fldigi's rounding to whole ms).
        PaceCase{"FldigiAt28Wpm",
                 {{10, kFldigiDefaults28}, {1000, "C"}, {1600, "Q"}, {2457, "C"}, {3057, "Q"}},
                 kUnit28, "CQ CQ", {1250 * kMs, 1850 * kMs, 2707 * kMs, 3307 * kMs}, false, 1},
        FldigiLike("FldigiWithWordGaps", "CQ CQ DE DL1ABC DL1ABC K"),
        // A whole message at once keys at the keyer's own gaps, after the lead.
        PaceCase{"WholeMessage", {{100, "CQ CQ DE DL1ABC K"}}, kUnit, "CQ CQ DE DL1ABC K", {}, true, 1},
        // In a gap, and after it in the hang time (PTT still up): each 250
        // ms after it came (T 350..500; E at 520 and 1000).
        PaceCase{"IntoTheGapAndTheHangTime",
                 {{10, "\\x04\\x00\\x00"}, {100, "T"}, {520, "E"}, {1000, "E"}},
                 kUnit, "", {350 * kMs, 770 * kMs, 1250 * kMs}, false, 1},
        // A host faster than the keyer: its four writes key at the keyer's
        // gaps (T 350, E 650, S 850, T 1250, the last 1090 ms behind its
        // coming); an E that comes in the hang time waits the lead, not
        // that delay: the delay a sign waits for the host's pacing is the
        // lead, whatever the keyer fell behind.
        PaceCase{"HostFasterThanTheKeyer",
                 {{10, "\\x04\\x00\\x00"}, {100, "T"}, {120, "E"}, {140, "S"}, {160, "T"}, {1500, "E"}},
                 kUnit, "TEST E", {350 * kMs, 650 * kMs, 850 * kMs, 1250 * kMs, 1750 * kMs}, false, 1},
        // After PTT has dropped a new cycle starts afresh, with its lead.
        PaceCase{"AfterPttDropped", {{100, "E"}, {3000, "E"}}, kUnit, "E E", {350 * kMs, 3250 * kMs}, false, 2},
        // The key alone has no lead: a sign keys as it comes.
        PaceCase{"KeyAlone", {{10, "\\x09\\x04"}, {100, "E"}, {400, "E"}}, kUnit, "E E", {100 * kMs, 400 * kMs},
                 false, 0},
        // A buffered wait (E 350..400, then 1 s) is later than the pacing.
        PaceCase{"AfterABufferedWait", {{100, "E\\x1A\\x01"}, {400, "E"}}, kUnit, "E E", {350 * kMs, 1400 * kMs},
                 false, 1},
        // A new speed changes the marks, not the pacing: E at 12 wpm, 250
        // ms after it came.
        PaceCase{"AfterASpeedChange", {{100, "E"}, {420, "\\x02\\x0C"}, {450, "E"}}, 2 * kUnit, "",
                 {350 * kMs, 700 * kMs}, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- buffered commands ----------------------------------------------------

TEST_F(Wk, BufferedCommandsGoInTextOrder) {
    Opened();
    // E at 24 wpm; 1C 0C: E at 12 (100 ms dots); 1E: E at 24 again; a
    // merge A+R (.-.-. as one sign); key down 1 s; wait 1 s; E.
    Host(100, "E\\x1C\\x0CE\\x1EE\\x1BAR\\x19\\x01\\x1A\\x01E\\x1F");
    RunTo(8000);
    Edges want;
    int64_t t = 350 * kMs;
    const auto dot = [&](int64_t unit) {
        want.emplace_back(t, true);
        want.emplace_back(t + unit, false);
    };
    dot(kUnit);
    t += kUnit + 3 * kUnit;
    dot(2 * kUnit);
    t += 2 * kUnit + 3 * 2 * kUnit;  // the gap at the speed of the sign before it
    dot(kUnit);
    t += kUnit + 3 * kUnit;
    for (const auto& e : Ideal(t, ". - . - .")) want.push_back(e);
    t = want.back().first + 3 * kUnit;
    want.emplace_back(t, true);
    want.emplace_back(t + 1000 * kMs, false);
    t += 1000 * kMs + 1000 * kMs;  // the wait runs inside the gap after the key-down
    want.emplace_back(t, true);
    want.emplace_back(t + kUnit, false);
    EXPECT_EQ(Keys(), want);
    // The wait shows in the status while it runs.
    EXPECT_THAT(Lines("wk-reply D4|wk-reply C4"), ElementsAre("100 wk-reply C4", HasSubstr("wk-reply D4"),
                                                              HasSubstr("wk-reply C4")));
}

TEST_F(Wk, BufferedPttHoldsPttPastTheTextUntilItsOff) {
    Opened();
    Host(100, "\\x18\\x01E");
    Host(2000, "E\\x18\\x00");
    RunTo(5000);
    // The second E keys the lead after it came, PTT held all along.
    EXPECT_THAT(Keys(), ElementsAre(std::pair{350 * kMs, true}, std::pair{400 * kMs, false},
                                    std::pair{2250 * kMs, true}, std::pair{2300 * kMs, false}));
    EXPECT_THAT(Ptts(), ElementsAre(std::pair{100 * kMs, true}, std::pair{2550 * kMs, false}));
}

TEST_F(Wk, ABufferedSpeedLastsAsLongAsItsText) {
    Opened();
    Host(100, "\\x1C\\x0CE");
    Host(3000, "E");
    RunTo(6000);
    const Edges keys = Keys();
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[1].first - keys[0].first, 2 * kUnit);
    EXPECT_EQ(keys[3].first - keys[2].first, kUnit);
}

TEST_F(Wk, NothingToKeyRaisesNoPtt) {
    Opened();
    Host(100, "\\x1C\\x0C  \\x1F\\x1E\\x18\\x00");
    RunTo(2000);
    EXPECT_THAT(Ptts(), IsEmpty());
    EXPECT_EQ(Intake().BufferedBytes(), 0u);
    EXPECT_EQ(Sent(), "\x1F");
}

TEST_F(Wk, APauseHoldsTheTextUntilTheHostResumes) {
    Opened();
    Host(100, "\\x06\\x01E");
    Host(1000, "\\x06\\x00");
    RunTo(3000);
    EXPECT_THAT(Keys(), ElementsAre(std::pair{1250 * kMs, true}, std::pair{1300 * kMs, false}));
}

// Key immediate keys at most as long as a buffered key-down may; in WK3
// mode the status shows it (in WK2 mode that bit is a pushbutton's).
struct TuneCase {
    const char* name;
    std::string bytes;  // after open
    int64_t upMs;
    std::string keyDownStatus;
};
void PrintTo(const TuneCase& c, std::ostream* os) { *os << c.name; }

class WkTune : public Wk, public ::testing::WithParamInterface<TuneCase> {};

TEST_P(WkTune, TuneIsKeyDownInsidePtt) {
    Opened();
    Host(100, GetParam().bytes);
    Host(2000, "\\x0B\\x00");
    RunTo(200'000);
    EXPECT_EQ(Keys(), (Edges{{350 * kMs, true}, {GetParam().upMs * kMs, false}}));
    EXPECT_THAT(Ptts(), ElementsAre(std::pair{100 * kMs, true}, std::pair{(GetParam().upMs + 250) * kMs, false}));
    if (GetParam().keyDownStatus.empty())
        EXPECT_THAT(Lines("wk-reply", 350, 350), IsEmpty());
    else
        EXPECT_THAT(Lines("wk-reply", 350, 350), ElementsAre("350 wk-reply " + GetParam().keyDownStatus));
}

INSTANTIATE_TEST_SUITE_P(WinKeyer, WkTune,
                         ::testing::Values(TuneCase{"EndedByTheHost", "\\x0B\\x01", 2000, ""},
                                           TuneCase{"Wk3ModeShowsKeyDown", "\\x00\\x14\\x0B\\x01", 2000, "CC"},
                                           // 0B 00 lost: the bound ends it.
                                           TuneCase{"Bounded", "\\x0B\\x01\\x0B", 350 + 99'000, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Host close and reset drop what is queued; what is on the air ends through
// its tail, never with PTT dropped under a key.
TEST_F(Wk, HostCloseEndsTheMessageThroughItsTail) {
    Opened();
    Host(100, "TEST");
    Host(420, "\\x00\\x03");  // inside T's dash
    Host(1000, "E");             // closed: not keyed
    RunTo(3000);
    EXPECT_THAT(Keys(), ElementsAre(std::pair{350 * kMs, true}, std::pair{420 * kMs, false}));
    EXPECT_THAT(Ptts(), ElementsAre(std::pair{100 * kMs, true}, std::pair{670 * kMs, false}));
}

// The last host lets go of the line (a logger under Wine that crashed mid
// voice message, a script that wrote and closed at once): what only a host
// could end ends, through the tail; queued text still goes out.
struct GoneCase {
    const char* name;
    std::vector<std::pair<int64_t, std::string>> host;  // after open
    int64_t goneMs;
    Edges keys;
    Edges ptts;
};
void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

class WkGone : public Wk, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(WkGone, WhatOnlyAHostCanEndEndsWhenTheLastHostHasGone) {
    const GoneCase& c = GetParam();
    Opened();
    for (const auto& [ms, bytes] : c.host) Host(ms, bytes);
    Script(std::to_string(c.goneMs) + " wk-close");
    RunTo(120'000);
    EXPECT_EQ(Keys(), c.keys);
    EXPECT_EQ(Ptts(), c.ptts);
    if (c.name != std::string("ANewHostHoldsAgain")) {
        EXPECT_FALSE(Intake().Active());
        EXPECT_EQ(Intake().BufferedBytes(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    WinKeyer, WkGone,
    ::testing::Values(
        GoneCase{"PttHeldWithNoText", {{100, "\\x18\\x01"}}, 1000, {}, {{100 * kMs, true}, {1250 * kMs, false}}},
        GoneCase{"Tune", {{100, "\\x0B\\x01"}}, 2000, {{350 * kMs, true}, {2000 * kMs, false}},
                 {{100 * kMs, true}, {2250 * kMs, false}}},
        GoneCase{"KeyDownUnderWay", {{100, "\\x19\\x05"}}, 1000, {{350 * kMs, true}, {1000 * kMs, false}},
                 {{100 * kMs, true}, {1250 * kMs, false}}},
        // Written and closed in the same instant: the text goes out whole.
        GoneCase{"QueuedTextStillGoesOut", {{100, "CQ"}}, 100, Ideal(350 * kMs, "- . - ./- - . -"),
                 {{100 * kMs, true}, {1950 * kMs, false}}},
        // The key-down and the PTT hold behind the text are dropped.
        GoneCase{"QueuedHoldsAreDropped", {{100, "E\\x19\\x05\\x18\\x01"}}, 120,
                 {{350 * kMs, true}, {400 * kMs, false}}, {{100 * kMs, true}, {650 * kMs, false}}},
        // The wait ends at once; the E behind it follows.
        GoneCase{"WaitUnderWay", {{100, "E\\x1A\\x05E"}}, 1000,
                 {{350 * kMs, true}, {400 * kMs, false}, {1000 * kMs, true}, {1050 * kMs, false}},
                 {{100 * kMs, true}, {1300 * kMs, false}}},
        // Paused inside a message: PTT was held for a resume that cannot come.
        GoneCase{"PausedMidMessage", {{100, "EEEE"}, {360, "\\x06\\x01"}}, 1000,
                 {{350 * kMs, true}, {400 * kMs, false}}, {{100 * kMs, true}, {1250 * kMs, false}}},
        // What a paused host held back never goes out.
        GoneCase{"PausedBeforeItsText", {{100, "\\x06\\x01E"}}, 500, {}, {}},
        // Gone in the lead of a hold with only spaces behind it: nothing went out.
        GoneCase{"InTheLeadOfAHold", {{100, "\\x18\\x01  "}}, 200, {}, {{100 * kMs, true}, {200 * kMs, false}}},
        // A command left half sent does not eat the next host's bytes.
        GoneCase{"ANewHostAfterAHalfCommand", {{100, "\\x0F\\x01"}, {1000, "\\x00\\x02E"}}, 500,
                 {{1250 * kMs, true}, {1300 * kMs, false}}, {{1000 * kMs, true}, {1550 * kMs, false}}},
        // Not a latch: the next host holds PTT as any host may.
        GoneCase{"ANewHostHoldsAgain", {{100, "\\x18\\x01"}, {2000, "\\x00\\x02\\x18\\x01"}}, 1000, {},
                 {{100 * kMs, true}, {1250 * kMs, false}, {2000 * kMs, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- echo, status, XOFF ---------------------------------------------------

TEST_F(Wk, EachCharacterIsEchoedOnceSent) {
    Opened();
    Host(10, "\\x0E\\x04");  // serial echo
    Host(100, "te s");
    RunTo(3000);
    // T's dash ends at 500, E's dot at 700; the space has been sent once
    // the word gap after E has passed, at 1050, as S starts.
    EXPECT_THAT(Lines("wk-reply"), ElementsAre("0 wk-reply 1F", "100 wk-reply C4", "500 wk-reply 54",
                                               "700 wk-reply 45", "1050 wk-reply 20", "1300 wk-reply 53",
                                               "1300 wk-reply C0"));
}

TEST_F(Wk, NoEchoWithSerialEchoOff) {
    Opened();
    Host(100, "TEST");
    RunTo(3000);
    EXPECT_THAT(Sent(), "\x1F\xC4\xC0");
}

TEST_F(Wk, XoffPastTwoThirdsOfTheBuffer) {
    Opened();
    Host(100, std::string(171, 'E'));
    RunTo(101);
    EXPECT_THAT(Lines("wk-reply"), ElementsAre("0 wk-reply 1F", "100 wk-reply C5"));
    RunTo(2000);
    // Once the first dot has left the buffer, XOFF goes, busy stays.
    EXPECT_THAT(Lines("wk-reply", 101, 2000), ElementsAre("350 wk-reply C4"));
    EXPECT_LT(Intake().BufferedBytes(), 171u);
}

// --- aborts, the clipboard, the network -----------------------------------

struct AbortCase {
    const char* name;
    std::string ini;
    std::string line;  // a script line at 400, in the first T's dash
};
void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.name; }

class WkAbort : public Wk, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(WkAbort, EveryAbortEndsKeyingAndClearsEveryQueue) {
    if (!GetParam().ini.empty()) Ini(GetParam().ini);
    Opened();
    Host(100, "TEST TEST");
    Script("300 udp CQ");  // waits for the WinKeyer's cycle
    Script(GetParam().line);
    RunTo(6000);
    EXPECT_THAT(Keys(), ElementsAre(std::pair{350 * kMs, true}, std::pair{400 * kMs, false}));
    EXPECT_THAT(Ptts(), ElementsAre(std::pair{100 * kMs, true}, std::pair{650 * kMs, false}));
    EXPECT_EQ(Intake().BufferedBytes(), 0u);
    EXPECT_EQ(Form().Network.QueuedCharacters(), 0u);
    EXPECT_THAT(Lines("wk-reply"), ElementsAre("0 wk-reply 1F", "100 wk-reply C4", "400 wk-reply C0"));
}

INSTANTIATE_TEST_SUITE_P(WinKeyer, WkAbort,
                         ::testing::Values(AbortCase{"ClearBuffer", "", "400 wk \\x0A"},
                                           AbortCase{"AbortButton", "", "400 click Abort"},
                                           AbortCase{"AbortCommand", "", "400 clip {$QuorinZOR;1;8;}"},
                                           AbortCase{"NetworkAbort", "", "400 udp \\e4"},
                                           AbortCase{"PttDetect", "PTTDetect=1", "380 cts"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Wk, AClipboardMessageTakesTheTransmitterOver) {
    Opened();
    Host(100, "TEST");
    Script("380 clip {$QuorinZOR;1;1;E;100;0}");  // inside the first T
    Host(2000, "E");
    RunTo(5000);
    // The WinKeyer lifts its key, the buffer goes (the status says so), the
    // CW command's cycle goes as ever; later text is a cycle of its own.
    EXPECT_THAT(Keys(), ElementsAre(std::pair{350 * kMs, true}, std::pair{400 * kMs, false},
                                    std::pair{651 * kMs, true}, std::pair{711 * kMs, false},
                                    std::pair{2250 * kMs, true}, std::pair{2300 * kMs, false}));
    EXPECT_THAT(Lines("wk-reply"), ElementsAre("0 wk-reply 1F", "100 wk-reply C4", "400 wk-reply C0",
                                               "2000 wk-reply C4", "2300 wk-reply C0"));
}

TEST_F(Wk, TheNetworkWaitsForTheLineAndTheLineForTheNetwork) {
    Opened();
    Host(100, "E");          // PTT 100..650
    Script("200 udp E");     // after it: PTT at 650 + a poll, lead 50
    Host(800, "E");          // after the network's
    RunTo(5000);
    const Edges ptts = Ptts();
    ASSERT_EQ(ptts.size(), 6u);
    for (std::size_t i = 2; i < ptts.size(); i += 2) EXPECT_GE(ptts[i].first, ptts[i - 1].first) << i;
    EXPECT_EQ(ptts[1].first, 650 * kMs);
    const Edges keys = Keys();
    ASSERT_EQ(keys.size(), 6u);
    // Each key-down inside its own PTT span, one intake at a time.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_GT(keys[2 * i].first, ptts[2 * i].first);
        EXPECT_LT(keys[2 * i + 1].first, ptts[2 * i + 1].first);
    }
}

// --- what real hosts send -------------------------------------------------

// fldigi 4.1.23: reset, three nulls, echo test, host open, load defaults
// (serial and paddle echo, 24 wpm, lead 0, tail 0, pin configuration 7),
// pot set-up and reads, then one character per write.
TEST_F(Wk, FldigiKeysRight) {
    Host(0, "\\x00\\x01\\x13\\x13\\x13\\x00\\x04\\x55\\x00\\x02");
    Host(10, "\\x0F\\xC4\\x18\\x05\\x32\\x00\\x00\\x05\\x1F\\x00\\x00\\x00\\x32\\x32\\x07\\x00"
             "\\x05\\x05\\x1F\\x00\\x07");
    Host(100, "C");
    Host(1000, "Q");  // C ended at 900: Q 250 ms after it came, at 1250
    RunTo(4000);
    // TXDelayOn for fldigi's lead of 0, its own hang time (one word) after.
    EXPECT_EQ(Keys(), [] {
        Edges e = Ideal(350 * kMs, "- . - .");
        for (const auto& q : Ideal(1250 * kMs, "- - . -")) e.push_back(q);
        return e;
    }());
    EXPECT_THAT(Ptts(), ElementsAre(std::pair{100 * kMs, true}, std::pair{(1900 + 350) * kMs, false}));
    EXPECT_EQ(Sent(), std::string("\x55\x1F\x93\xC4" "C" "\xC0\xC4" "Q" "\xC0", 9));
}

// CQRLOG 2.5.2: three nulls, echo test, host open, speed 0 then 24; macros
// whole and upper-cased with + as a buffered speed change, a merge for /
// and a buffered no-op at the end; Esc clears the buffer.
TEST_F(Wk, CqrlogKeysRight) {
    Host(0, "\\x13\\x13\\x13\\x00\\x04\\x55\\x00\\x02\\x02\\x00\\x02\\x18");
    Host(100, "E\\x1C\\x1DE\\x1BDN\\x1F");
    Host(3000, "TEST TEST TEST");
    Host(3500, "\\x0A");
    RunTo(6000);
    // 1C 1D: 29 wpm, a unit of 41.379 ms, for what follows it.
    Edges want = Ideal(350 * kMs, ".");
    const int64_t second = 350 * kMs + 4 * kUnit;
    for (const auto& e : Ideal(second, ".", 1200'000 / 29)) want.push_back(e);
    const int64_t third = second + (1200'000 / 29) * 4;
    for (const auto& e : Ideal(third, "- . . - .", 1200'000 / 29)) want.push_back(e);
    const Edges keys = Keys();
    ASSERT_GE(keys.size(), want.size());
    EXPECT_EQ(Edges(keys.begin(), keys.begin() + static_cast<long>(want.size())), want);
    // The keyer's own tail, and Esc's abort in the second message.
    const Edges ptts = Ptts();
    ASSERT_EQ(ptts.size(), 4u);
    EXPECT_EQ(ptts[1].first - want.back().first, 250 * kMs);
    EXPECT_EQ(ptts[3].first, (3500 + 250) * kMs);
    EXPECT_EQ(Sent().substr(0, 2), "\x55\x1F");
}

// --- a macro the line hands over in pieces --------------------------------

// CQRLOG 2.5.2's opening (three nulls, echo test, host open, speed 0, 24
// twice), then PgUp twice: 26 wpm.
const std::string kCqrlogOpening("\x13\x13\x13\x00\x04\x14\x00\x02\x02\x00\x02\x18\x02\x18\x02\x1A\x02\x1A", 18);
// Its F2: "DL1ABC ", D and N merged, "P ", 29 wpm for "5NN", 24 for " TU", a
// buffered no-op.
const std::string kCqrlogF2 = "DL1ABC \x1B" "DNP \x1C\x1D" "5NN\x1C\x18" " TU\x1F";

struct MacroSign {
    char ch;
    int wpm;
    std::size_t lastByte;  // the byte of kCqrlogF2 that completes it
    bool wordBefore;
};
const MacroSign kF2Signs[] = {{'D', 26, 0, false},  {'L', 26, 1, false},  {'1', 26, 2, false},
                              {'A', 26, 3, false},  {'B', 26, 4, false},  {'C', 26, 5, false},
                              {'/', 26, 9, true},   {'P', 26, 10, false}, {'5', 29, 14, true},
                              {'N', 29, 15, false}, {'N', 29, 16, false}, {'T', 24, 20, true},
                              {'U', 24, 21, false}};

constexpr int64_t kMacroAtUs = 1000 * kMs;
// CQRLOG sets no lead or tail: the keyer's own, as shipped and as the
// real-host test sets them.
struct MacroDelays {
    const char* name;
    int onMs;
    int offMs;
};
void PrintTo(const MacroDelays& c, std::ostream* os) { *os << c.name; }

int64_t UnitUs(int wpm) { return (1'200'000 + wpm / 2) / wpm; }

struct Write {
    int64_t us;
    std::string bytes;
};

struct MacroRun {
    Edges keys;
    Edges ptts;
};

// The opening at 0, then the writes, on a keyer of its own.
MacroRun RunMacro(const MacroDelays& delays, const std::vector<Write>& writes) {
    TempWorkDir dir("zor-wk-macro");
    dir.Write("ZOR.INI", "TXDelayOn=" + std::to_string(delays.onMs) + "\r\nTXDelayOff=" +
                              std::to_string(delays.offMs) + "\r\n");
    Simulator sim;
    VirtualPlatform& world = sim.World();
    world.At(0, [&world] { world.WinKeyer().Deliver(kCqrlogOpening); });
    for (const Write& w : writes) world.AtMicros(w.us, [&world, w] { world.WinKeyer().Deliver(w.bytes); });
    sim.Run(20'000);
    MacroRun run;
    for (const auto& line : world.TraceLines()) {
        if (LineTime(line) < 1) continue;
        const std::string event = LineEvent(line);
        if (event == "key down" || event == "key up") run.keys.emplace_back(LineMicros(line), event == "key down");
        if (event == "ptt on" || event == "ptt off") run.ptts.emplace_back(LineMicros(line), event == "ptt on");
    }
    return run;
}

// What is wrong with the keying of kCqrlogF2 whose byte i came at
// arrived[i] ("" nothing): every sign in order, each mark and each gap
// inside a sign exactly its units at the speed in force, at least a letter
// space between signs and a word space where the macro has one; a longer
// space only where the host's own pacing puts it (the sign keys the lead
// after it came); every key edge inside PTT.
std::string MacroFault(const MacroRun& run, const std::vector<int64_t>& arrived, int64_t leadUs) {
    const std::size_t signs = std::size(kF2Signs);
    std::size_t marks = 0;
    for (const MacroSign& s : kF2Signs) marks += WkMarks(s.ch).size();
    if (run.keys.size() != 2 * marks) return "key edges: " + std::to_string(run.keys.size());
    std::size_t edge = 0;
    int64_t lastUp = 0;
    int64_t lastUnit = 0;
    bool ranDry = false;
    for (std::size_t i = 0; i < signs; ++i) {
        const MacroSign& s = kF2Signs[i];
        const std::string where = std::string("sign ") + s.ch + " (" + std::to_string(i) + ")";
        const std::string code = WkMarks(s.ch);
        const int64_t down = run.keys[edge].first;
        // A speed change queued before the keyer ran dry ends with the
        // buffer: what follows may go at the host's own speed.
        ranDry |= i > 0 && arrived[s.lastByte] > lastUp;
        const int64_t unit = run.keys[edge + 1].first - down == (code[0] == '.' ? 1 : 3) * UnitUs(26) && ranDry
                                 ? UnitUs(26)
                                 : UnitUs(s.wpm);
        if (i > 0) {
            const int64_t gap = down - lastUp;
            if (gap < (s.wordBefore ? 5 : 3) * lastUnit) return where + ": space before it " + std::to_string(gap);
            const bool paced = down == arrived[s.lastByte] + leadUs;
            if (!s.wordBefore && gap >= 5 * lastUnit && !paced)
                return where + ": a word space before it " + std::to_string(gap);
        }
        for (std::size_t m = 0; m < code.size(); ++m, edge += 2) {
            if (!run.keys[edge].second || run.keys[edge + 1].second) return where + ": edges out of order";
            if (m > 0) {
                const int64_t gap = run.keys[edge].first - run.keys[edge - 1].first;
                if (gap != unit)
                    return where + ": gap " + std::to_string(gap) + " us before mark " + std::to_string(m) +
                           ", unit " + std::to_string(unit);
            }
            const int64_t length = run.keys[edge + 1].first - run.keys[edge].first;
            if (length != (code[m] == '.' ? 1 : 3) * unit)
                return where + ": mark " + std::to_string(m) + " " + std::to_string(length) + " us";
        }
        lastUp = run.keys[edge - 1].first;
        lastUnit = unit;
    }
    for (const auto& [t, down] : run.keys) {
        bool inside = false;
        for (std::size_t i = 0; i + 1 < run.ptts.size(); i += 2)
            inside |= run.ptts[i].second && t > run.ptts[i].first && t < run.ptts[i + 1].first;
        if (!inside) return "key edge outside PTT at " + std::to_string(t);
    }
    return "";
}

std::vector<int64_t> SplitArrivals(std::size_t at, int64_t secondUs) {
    std::vector<int64_t> arrived(kCqrlogF2.size(), kMacroAtUs);
    for (std::size_t i = at; i < arrived.size(); ++i) arrived[i] = secondUs;
    return arrived;
}

// A pty hands a macro over in pieces, at any moment while keying: the
// second piece coming before keying starts, in the lead, on or beside any
// edge of the P (the gap in "DL1ABC/W E" was inside it), inside its marks
// and gaps, at the first piece's last edge or in its tail. None of it may
// open a gap inside a sign.
class WkMacroInPieces : public ::testing::TestWithParam<MacroDelays> {};

TEST_P(WkMacroInPieces, NoGapInsideASignWhereverTheWriteSplits) {
    const MacroDelays& delays = GetParam();
    const int64_t lead = int64_t{delays.onMs} * kMs;
    const MacroRun whole = RunMacro(delays, {{kMacroAtUs, kCqrlogF2}});
    ASSERT_EQ(MacroFault(whole, SplitArrivals(kCqrlogF2.size(), kMacroAtUs), lead), "");
    // The P's key edges in the whole macro: marks of D L 1 A B C and /.
    std::size_t before = 0;
    for (const char c : std::string("DL1ABC/")) before += 2 * WkMarks(c).size();
    std::vector<int64_t> moments = {kMacroAtUs,        kMacroAtUs + 1,        kMacroAtUs + lead / 2,
                                    kMacroAtUs + lead - 1, kMacroAtUs + lead, kMacroAtUs + lead + 1};
    for (std::size_t e = before; e < before + 8; ++e) {
        const int64_t t = whole.keys[e].first;
        for (const int64_t d : {-1, 0, 1}) moments.push_back(t + d);
        if (e + 1 < before + 8) moments.push_back((t + whole.keys[e + 1].first) / 2);
    }
    for (std::size_t at = 1; at < kCqrlogF2.size(); ++at) {
        const std::string first = kCqrlogF2.substr(0, at);
        std::vector<int64_t> spread = moments;
        // The first piece alone: its last edge and its tail.
        const MacroRun alone = RunMacro(delays, {{kMacroAtUs, first}});
        if (!alone.keys.empty() && alone.ptts.size() >= 2) {
            const int64_t up = alone.keys.back().first;
            const int64_t off = alone.ptts.back().first;
            for (const int64_t t : {up - 1, up, up + 1, up + 3 * UnitUs(26) / 2, (up + off) / 2, off - 1})
                spread.push_back(t);
        }
        for (const int64_t second : spread) {
            const MacroRun run = RunMacro(delays, {{kMacroAtUs, first}, {second, kCqrlogF2.substr(at)}});
            EXPECT_EQ(MacroFault(run, SplitArrivals(at, second), lead), "")
                << "split before byte " << at << ", the rest at " << second << " us";
        }
    }
}

// Byte by byte: all at once, 1 us apart, at 1200 baud, a unit apart, and
// slower than the keyer keys.
TEST_P(WkMacroInPieces, ByteByByte) {
    for (const int64_t step : {int64_t{0}, int64_t{1}, int64_t{8'333}, UnitUs(26), 100 * kMs}) {
        std::vector<Write> writes;
        std::vector<int64_t> arrived;
        for (std::size_t i = 0; i < kCqrlogF2.size(); ++i) {
            arrived.push_back(kMacroAtUs + static_cast<int64_t>(i) * step);
            writes.push_back({arrived.back(), kCqrlogF2.substr(i, 1)});
        }
        EXPECT_EQ(MacroFault(RunMacro(GetParam(), writes), arrived, int64_t{GetParam().onMs} * kMs), "")
            << "a byte each " << step << " us";
    }
}

INSTANTIATE_TEST_SUITE_P(WinKeyer, WkMacroInPieces,
                         ::testing::Values(MacroDelays{"AsShipped", 250, 250}, MacroDelays{"AsTheRealHostTestSets", 60, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- ZOR.INI --------------------------------------------------------------

struct SettingCase {
    const char* name;
    std::string ini;
    bool opened;
    std::string setting;  // what the line was given
    std::string told;     // on the message line ("" nothing)
};
void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

class WkSetting : public Wk, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(WkSetting, TheLineZorIniNames) {
    const SettingCase& c = GetParam();
    if (!c.ini.empty()) Ini(c.ini);
    RunTo(100);
    EXPECT_EQ(World().WinKeyer().IsOpen(), c.opened);
    if (c.opened) {
        EXPECT_EQ(World().WinKeyer().Setting(), c.setting);
    }
    const auto told = Lines("label LabelMessage", 0, 100);
    if (c.told.empty())
        EXPECT_THAT(told, IsEmpty());
    else
        EXPECT_THAT(told, ElementsAre(HasSubstr(c.told)));
}

INSTANTIATE_TEST_SUITE_P(
    WinKeyer, WkSetting,
    ::testing::Values(SettingCase{"OnByDefault", "", true, "on", ""},
                      SettingCase{"Off", "WinKeyer=OFF", false, "", ""},
                      SettingCase{"DevicePath", "WinKeyer=/dev/ttyUSB1", true, "/dev/ttyUSB1", ""},
                      SettingCase{"Empty", "WinKeyer=", true, "on", ""},
                      SettingCase{"NoSuchValue", "WinKeyer=yes", true, "on",
                                  "WinKeyer=yes is not on, off or a device path; on used"},
                      SettingCase{"TheKeyingPortsDevice", "InterfaceMode=1\nInterfaceAddress=2\nWinKeyer=/dev/ttyS1",
                                  false, "", "WinKeyer=/dev/ttyS1 is the port the keyer keys; no WinKeyer line"},
                      SettingCase{"TheKeyingPortsLink", "InterfaceMode=1\nInterfaceAddress=2\nWinKeyer=/home/op/com2",
                                  false, "", "is the port the keyer keys"},
                      SettingCase{"AnotherSerialPort", "InterfaceMode=1\nInterfaceAddress=2\nWinKeyer=/dev/ttyS0", true,
                                  "/dev/ttyS0", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Wk, StartUpTellsWhereHostsFindTheLineOrWhyNot) {
    World().WinKeyer().SetWhere("WINKEY");
    World().WinKeyer().AddNotice("WINKEY: a stale link replaced");
    RunTo(100);
    EXPECT_THAT(Lines("label LabelMessage"), ElementsAre("0 label LabelMessage WinKeyer line: WINKEY",
                                                         "0 label LabelMessage WINKEY: a stale link replaced"));
    RunTo(400);
    Form().FormClose();
    EXPECT_FALSE(World().WinKeyer().IsOpen());
}

TEST_F(Wk, ALineThatWillNotOpenIsTold) {
    World().WinKeyer().SetOpenFailure("No such file or directory");
    Ini("WinKeyer=/dev/ttyUSB7");
    RunTo(100);
    EXPECT_THAT(Lines("label LabelMessage"),
                ElementsAre("0 label LabelMessage /dev/ttyUSB7: No such file or directory; no WinKeyer line"));
}

}  // namespace
}  // namespace zor::test
