// The network intake in virtual time: cwdaemon's requests as a logger sends
// them, against what the key and PTT lines do, to the microsecond.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "SimFixture.h"
#include "core/keyer/KeyerRecords.h"

namespace zor::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr int64_t kMs = 1000;

// International Morse for what the tests send, written out here on its own.
const std::map<char, std::string> kMorse = {
    {'A', ".-"}, {'C', "-.-."}, {'D', "-.."}, {'E', "."},   {'I', ".."},    {'K', "-.-"}, {'M', "--"},
    {'N', "-."}, {'O', "---"},  {'P', ".--."}, {'Q', "--.-"}, {'R', ".-."}, {'S', "..."}, {'T', "-"},
    {'5', "....."}, {'7', "--..."}, {'3', "...--"}};

// Key edges of text sent from the first element on, in units: (unit, down).
// A space makes the gap between words 7 units.
std::vector<std::pair<int, bool>> IdealEdges(const std::string& text) {
    std::vector<std::pair<int, bool>> edges;
    int unit = 0;
    bool first = true;
    for (const char c : text) {
        if (c == ' ') {
            unit += 4;
            continue;
        }
        if (!first) unit += 3;
        first = false;
        const std::string& code = kMorse.at(c);
        for (std::size_t i = 0; i < code.size(); ++i) {
            if (i > 0) unit += 1;
            edges.emplace_back(unit, true);
            unit += code[i] == '.' ? 1 : 3;
            edges.emplace_back(unit, false);
        }
    }
    return edges;
}

class Net : public SimFixture {
protected:
    // A lead of 250 ms (TXDelayOn's built-in) unless a test writes its own
    // ZOR.INI: long enough for requests to land inside it. The built-in
    // UdpLead has tests of its own.
    Net() { Ini("UdpLead=250"); }

    // A datagram from the logger on this computer at ms (zor-sim's escapes).
    void Udp(int64_t ms, const std::string& escaped) { Script(std::to_string(ms) + " udp " + escaped); }

    std::vector<std::pair<int64_t, bool>> Keys() const { return KeyWrites(); }
    std::vector<std::pair<int64_t, bool>> Ptts() const { return PttWrites(); }
    std::vector<std::string> Replies() {
        std::vector<std::string> replies;
        for (const auto& [peer, bytes] : World().Replies()) replies.push_back(bytes);
        return replies;
    }
    // Trace lines of an event with their time, "MS.UUU event".
    std::vector<std::string> Timed(const std::string& pattern) const { return Lines(pattern); }
    NetworkIntake& Intake() { return Form().Network; }
};

TEST_F(Net, TextIsATransmitCycleWithTheLeadAndTheTail) {
    Udp(100, "E");
    RunTo(2000);
    // PTT, TXDelayOn, one dot at 24 wpm (50 ms), TXDelayOff once, PTT off.
    EXPECT_THAT(Ptts(), ElementsAre(std::pair{100 * kMs, true}, std::pair{650 * kMs, false}));
    EXPECT_THAT(Keys(), ElementsAre(std::pair{350 * kMs, true}, std::pair{400 * kMs, false}));
    EXPECT_THAT(Lines("status|lamp . red", 100),
                ElementsAre("100 lamp 1 red", "100 status 1", "100 lamp 2 red", "350 lamp 3 red", "350 lamp 4 red",
                            "350 lamp 5 red", "400 lamp 6 red", "650 lamp 7 red", "650 status 0"));
    EXPECT_EQ(Lines("label LabelStatus").front(), "100 label LabelStatus TX");
    EXPECT_EQ(Lines("caption").front(), "100 caption Quorin ZOR - CW");
    EXPECT_EQ(KeyerState.SequenceState, -1);
}

// PARIS timing at every speed, the unit kept to the microsecond.
class NetSpeed : public Net, public ::testing::WithParamInterface<int> {};

TEST_P(NetSpeed, EveryEdgeOnTheUnitGrid) {
    const int wpm = GetParam();
    Udp(100, "\\e2" + std::to_string(wpm));
    Udp(200, "PARIS PARIS");
    RunTo(120000);
    const int64_t unit = std::llround(1'200'000.0 / wpm);
    const auto keys = Keys();
    const auto ideal = IdealEdges("PARIS PARIS");
    ASSERT_EQ(keys.size(), ideal.size());
    const int64_t first = (200 + 250) * kMs;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].first, first + ideal[i].first * unit) << "edge " << i;
        EXPECT_EQ(keys[i].second, ideal[i].second) << "edge " << i;
    }
    // One PTT span round it all: the tail counts from the last element's end.
    EXPECT_THAT(Ptts(), ElementsAre(std::pair{200 * kMs, true}, std::pair{keys.back().first + 250 * kMs, false}));
}

INSTANTIATE_TEST_SUITE_P(Network, NetSpeed, ::testing::Values(4, 7, 24, 37, 60));

// ESC 7's weighting as the WinKeyer weight it stands for: cwdaemon hands
// libcw (int)(value * 0.6 + 50), a duty cycle in percent; the weight moves
// unit * (weight - 50) / 50 from the gap after every mark into the mark.
int64_t WeightShift(int64_t unit, int escValue) {
    const int weight = static_cast<int>(escValue * 0.6 + 50);
    return std::llround(static_cast<double>(unit) * (weight - 50) / 50.0);
}

struct WeightCase {
    int wpm;
    int weighting;  // ESC 7's value
};
void PrintTo(const WeightCase& c, std::ostream* os) { *os << c.wpm << " wpm, ESC 7 " << c.weighting; }

class NetWeighting : public Net, public ::testing::WithParamInterface<WeightCase> {};

// Key-downs stay on the unit grid; every key-up moves by the weight's share
// of a unit, later for a heavy weight, sooner for a light one.
TEST_P(NetWeighting, KeyUpsMoveByTheWeightKeyDownsStayOnTheGrid) {
    const auto [wpm, weighting] = GetParam();
    Udp(100, "\\e2" + std::to_string(wpm));
    Udp(100, "\\e7" + std::to_string(weighting));
    Udp(200, "PARIS PARIS");
    RunTo(120000);
    const int64_t unit = std::llround(1'200'000.0 / wpm);
    const int64_t shift = WeightShift(unit, weighting);
    const auto keys = Keys();
    const auto ideal = IdealEdges("PARIS PARIS");
    ASSERT_EQ(keys.size(), ideal.size());
    const int64_t first = (200 + 250) * kMs;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].first, first + ideal[i].first * unit + (ideal[i].second ? 0 : shift)) << "edge " << i;
        EXPECT_EQ(keys[i].second, ideal[i].second) << "edge " << i;
    }
    // PTT stays up TXDelayOff after the key's last key-up, and after the
    // character's end on the grid.
    const int64_t end = first + ideal.back().first * unit;
    EXPECT_THAT(Ptts(), ElementsAre(std::pair{200 * kMs, true}, std::pair{std::max(end, end + shift) + 250 * kMs, false}));
}

INSTANTIATE_TEST_SUITE_P(Network, NetWeighting,
                         ::testing::Values(WeightCase{24, 0}, WeightCase{24, 50}, WeightCase{24, -50},
                                           WeightCase{4, 50}, WeightCase{4, -50}, WeightCase{60, 50},
                                           WeightCase{60, -50}, WeightCase{37, -13}, WeightCase{13, 7}));

TEST_F(Net, WeightingAsLoggersSendIt) {
    // (datagram, the weighting after it)
    const std::vector<std::pair<std::string, int>> steps = {
        {"\\e7-50", -50}, {"\\e750", 50}, {"\\e751", 50},  {"\\e7-51", 50}, {"\\e7 20", 20},
        {"\\e7+10", 10},  {"\\e7x", 10},  {"\\e7", 10},    {"\\e71.5", 10}, {"\\e0", 0}};
    int64_t ms = 100;
    for (const auto& [datagram, weighting] : steps) {
        Udp(ms, datagram);
        RunTo(ms);
        EXPECT_EQ(Intake().Weighting(), weighting) << datagram;
        ms += 100;
    }
}

TEST_F(Net, TextKeepsTheWeightingItWasQueuedWith) {
    // 24 wpm, 50 ms units: ESC 7 50 is weight 80, 30 ms more down.
    Udp(100, "\\e750");
    Udp(100, "EE");
    Udp(110, "\\e7-50");  // weight 20: 30 ms less down, for the E queued next
    Udp(110, "E");
    RunTo(5000);
    EXPECT_THAT(Keys(), ElementsAre(std::pair{350 * kMs, true}, std::pair{430 * kMs, false},
                                    std::pair{550 * kMs, true}, std::pair{630 * kMs, false},
                                    std::pair{750 * kMs, true}, std::pair{770 * kMs, false}));
}

TEST_F(Net, AHeavyLastMarkEndsTheCharacterWhenItsKeyIsUp) {
    Udp(100, "\\e750");
    Udp(100, "\\ehdone");
    Udp(100, "E");      // down 350, the grid's end 400, up 430
    Udp(500, "E");      // in the tail: three units after the grid's end
    Udp(2000, "\\e7-50");
    Udp(2000, "E");     // down 2250, up 2270, the grid's end 2300
    Udp(2310, "E");     // in the tail again: three units after 2300
    RunTo(5000);
    EXPECT_THAT(Keys(), ElementsAre(std::pair{350 * kMs, true}, std::pair{430 * kMs, false},
                                    std::pair{550 * kMs, true}, std::pair{630 * kMs, false},
                                    std::pair{2250 * kMs, true}, std::pair{2270 * kMs, false},
                                    std::pair{2450 * kMs, true}, std::pair{2470 * kMs, false}));
    // The reply once the key is up; PTT TXDelayOff after the last key-up,
    // or after the grid's end where that comes later.
    EXPECT_THAT(Timed("reply"), ElementsAre("430 reply hdone\\r\\n"));
    EXPECT_THAT(Ptts(), ElementsAre(std::pair{100 * kMs, true}, std::pair{880 * kMs, false},
                                    std::pair{2000 * kMs, true}, std::pair{2750 * kMs, false}));
}

TEST_F(Net, AnAbortWhileAHeavyMarkIsDownLiftsItOnce) {
    Udp(100, "\\e750");
    Udp(100, "EE");
    Udp(410, "\\e4");  // after the grid's end (400), before the key-up (430)
    RunTo(3000);
    EXPECT_THAT(Keys(), ElementsAre(std::pair{350 * kMs, true}, std::pair{410 * kMs, false}));
    EXPECT_EQ(TimeOf("ptt off", 2), 410 + 250);
}

TEST_F(Net, TheKeyAloneEndsItsCycleOnceAHeavyMarkIsUp) {
    Udp(100, "\\ed0");
    Udp(100, "\\e750");
    Udp(200, "E");
    RunTo(1000);
    EXPECT_THAT(Lines("out 0x2FC", 1), ElementsAre("200 out 0x2FC 0x01", "280 out 0x2FC 0x00"));
    EXPECT_THAT(Lines("ptt on", 1), IsEmpty());
    EXPECT_FALSE(Intake().KeyAlone());
    EXPECT_EQ(KeyerState.SequenceState, -1);
}

TEST_F(Net, SpeedChangesTakeEffectAtTheNextCharacter) {
    // 20 wpm: 60 ms units; "+" inside the text and ESC 2 between texts.
    Udp(100, "\\e220");
    Udp(100, "E+E");    // the second E at 22 wpm, and 22 stays
    Udp(110, "\\e230");  // text already queued keeps its speed
    Udp(120, "E~EE");   // 30 wpm: 40 ms; two more units after the second E
    Udp(130, "-E");     // 28 wpm
    RunTo(5000);
    const int64_t u20 = 60000, u22 = 54545, u30 = 40000, u28 = 42857;
    int64_t t = 350 * kMs;
    std::vector<std::pair<int64_t, bool>> want;
    const auto dot = [&](int64_t unit, int64_t gapUnits) {
        want.emplace_back(t, true);
        want.emplace_back(t + unit, false);
        t += unit + gapUnits * unit;
    };
    dot(u20, 3);
    dot(u22, 3);
    dot(u30, 3);
    dot(u30, 5);
    dot(u30, 3);
    dot(u28, 0);
    EXPECT_THAT(Keys(), ElementsAreArray(want));
    EXPECT_EQ(Intake().Wpm(), 28);
}

TEST_F(Net, TypeAheadFromLeadToTail) {
    Udp(100, "E");  // lead 100..350, the dot 350..400
    Udp(200, "E");  // in the lead: appended
    Udp(380, "E");  // in the message: appended; the tail begins at 800
    // In the tail, 100 ms after the last element: the tail is cut, and the
    // T waits for the rest of the three units of gap (150 ms).
    Udp(900, "T");
    // 200 ms into the next tail: the gap is over, the E goes at once.
    Udp(1300, "E");
    RunTo(5000);
    EXPECT_THAT(Keys(), ElementsAre(std::pair{350 * kMs, true}, std::pair{400 * kMs, false},
                                    std::pair{550 * kMs, true}, std::pair{600 * kMs, false},
                                    std::pair{750 * kMs, true}, std::pair{800 * kMs, false},
                                    std::pair{950 * kMs, true}, std::pair{1100 * kMs, false},
                                    std::pair{1300 * kMs, true}, std::pair{1350 * kMs, false}));
    // One transmission: PTT stays up from the first datagram to the last tail.
    EXPECT_THAT(Ptts(), ElementsAre(std::pair{100 * kMs, true}, std::pair{1600 * kMs, false}));
}

TEST_F(Net, TrailingSpacesEndTheMessageButKeepTheWordGap) {
    Udp(100, "E  ");  // the dot 350..400: the tail counts from there
    // 100 ms later, in the tail: the gap is the character's 3 units and two
    // spaces' 4 each, 550 ms from the dot's end.
    Udp(500, "E");
    RunTo(3000);
    EXPECT_THAT(Keys(), ElementsAre(std::pair{350 * kMs, true}, std::pair{400 * kMs, false},
                                    std::pair{950 * kMs, true}, std::pair{1000 * kMs, false}));
    EXPECT_THAT(Ptts(), ElementsAre(std::pair{100 * kMs, true}, std::pair{1250 * kMs, false}));
}

TEST_F(Net, LeadFromEscDKeyAloneAtZero) {
    Udp(100, "\\ed100");
    Udp(200, "E");
    Udp(1000, "\\ed1001");  // out of range: ignored
    Udp(1000, "\\edx");
    Udp(1100, "E");
    Udp(2000, "\\ed0");
    Udp(2100, "E");
    RunTo(5000);
    // Lead 0: no PTT at all.
    EXPECT_THAT(Ptts(), ElementsAre(std::pair{200 * kMs, true}, std::pair{600 * kMs, false},  // 100 + 50 + 250
                                    std::pair{1100 * kMs, true}, std::pair{1500 * kMs, false}));
    EXPECT_THAT(Keys(), ElementsAre(std::pair{300 * kMs, true}, std::pair{350 * kMs, false},
                                    std::pair{1200 * kMs, true}, std::pair{1250 * kMs, false},
                                    std::pair{2100 * kMs, true}, std::pair{2150 * kMs, false}));
    // The key line alone: DTR up and down, RTS never.
    EXPECT_THAT(Lines("out 0x2FC", 2000), ElementsAre("2100 out 0x2FC 0x01", "2150 out 0x2FC 0x00"));
    EXPECT_EQ(Intake().LeadMs(), 0);
}

TEST_F(Net, AbortClearsTheQueueAndAnswersWhatWasOwed) {
    Udp(100, "\\ehDL1ABC");
    Udp(100, "TEST TEST TEST");
    Udp(400, "\\e4");  // in the first T, key down
    Udp(2000, "E");    // a fresh cycle: nothing of the old text is left
    RunTo(5000);
    EXPECT_THAT(Timed("reply"), ElementsAre("400 reply break\\r\\n"));
    // The queue is cleared, its reply answered, and then the keyer's abort:
    // key up, the off-delay, PTT off.
    EXPECT_THAT(EventsAt(400), ElementsAre("reply break\\r\\n", "lamp 0 red", "sound stop", "key up",
                                           "out 0x2FC 0x02", "sleep 250"));
    EXPECT_EQ(TimeOf("ptt off", 2), 650);
    EXPECT_THAT(Keys(), ElementsAre(std::pair{350 * kMs, true}, std::pair{400 * kMs, false},
                                    std::pair{2250 * kMs, true}, std::pair{2300 * kMs, false}));
    EXPECT_EQ(Intake().QueuedCharacters(), 0u);
}

// An abort that has come wins over a key-down not yet made, however close:
// at 13 wpm the tenth E's key-down falls 88 us after a whole millisecond.
struct AbortBeforeEdgeCase {
    const char* name;
    bool abort;
    std::size_t keys;     // key writes after start-up
    int64_t lastKeyUs;    // the last of them
    bool lastDown;
};
void PrintTo(const AbortBeforeEdgeCase& c, std::ostream* os) { *os << c.name; }

class NetAbortBeforeEdge : public Net, public ::testing::WithParamInterface<AbortBeforeEdgeCase> {};

TEST_P(NetAbortBeforeEdge, NoKeyDownAfterTheAbort) {
    const AbortBeforeEdgeCase& c = GetParam();
    Udp(100, "\\e213");
    Udp(100, "EEEEEEEEEE");
    if (c.abort) Udp(3673, "\\e4");
    RunTo(6000);
    const auto keys = Keys();
    ASSERT_EQ(keys.size(), c.keys);
    EXPECT_EQ(keys.back(), (std::pair{c.lastKeyUs, c.lastDown}));
    if (c.abort) {
        EXPECT_EQ(TimeOf("ptt off", 2), 3673 + 250);
    }
}

INSTANTIATE_TEST_SUITE_P(Network, NetAbortBeforeEdge,
                         ::testing::Values(
                             // Without the abort the tenth dot goes down at 3673.088 ms.
                             AbortBeforeEdgeCase{"NoAbort", false, 20, 3765'396, false},
                             // The abort's own key-up write is the last: the dot never went down.
                             AbortBeforeEdgeCase{"Abort88usBefore", true, 19, 3673'000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Net, ResetAbortsAndPutsSpeedAndLeadBack) {
    Udp(100, "\\e240");
    Udp(100, "\\ed50");
    Udp(200, "\\e0");
    Udp(300, "E");
    RunTo(2000);
    EXPECT_EQ(Intake().Wpm(), 24);
    EXPECT_EQ(Intake().LeadMs(), 250);  // TXDelayOn again
    EXPECT_THAT(Keys(), ElementsAre(std::pair{550 * kMs, true}, std::pair{600 * kMs, false}));
    EXPECT_EQ(TimeOf("lamp 0 red", 2), 200);
}

TEST_F(Net, EchoAndEscHAnswerOnceTheTextHasGoneOut) {
    // Nothing to send while idle: both are answered at once.
    Udp(50, "\\ehfirst");
    Udp(50, "^");
    Udp(100, "TU^73");  // the text ends at '^': T and U go out, echoed back
    Udp(100, "\\ehcq1");
    Udp(100, "E");
    RunTo(5000);
    // T 350..500, U 650..1000 (dot, dot, dash); E 1150..1200.
    EXPECT_THAT(Timed("reply"), ElementsAre("50 reply hfirst\\r\\n", "50 reply \\r\\n", "1000 reply TU\\r\\n",
                                            "1200 reply hcq1\\r\\n"));
    EXPECT_THAT(Replies(), ElementsAre("hfirst\r\n", "\r\n", "TU\r\n", "hcq1\r\n"));
    for (const auto& [to, bytes] : World().Replies()) EXPECT_EQ(to.port, VirtualPlatform::LocalLogger().port);
}

TEST_F(Net, ExitOnlyFromThisComputer) {
    Ini("UdpAllow=127.0.0.1 192.168.1.0/24");
    RunTo(0);
    World().At(100, [this] { World().DeliverDatagram("\x1b" "5", {0xC0A80109 /* 192.168.1.9 */, 40000}); });
    RunTo(200);
    EXPECT_FALSE(World().QuitCalled());
    EXPECT_THAT(Lines("label LabelMessage"), ElementsAre(HasSubstr("exit request from 192.168.1.9 ignored")));
    Udp(300, "\\e5");
    RunTo(400);
    EXPECT_TRUE(World().QuitCalled());
    EXPECT_EQ(TimeOf("exit"), 300);
}

TEST_F(Net, PttOnAndOffWhileNothingIsSent) {
    Udp(100, "\\ea1");
    Udp(200, "\\ea0");
    Udp(300, "\\ea1");
    Udp(600, "E");      // PTT up for longer than the lead: the dot goes at once
    Udp(620, "\\ea0");  // sending: ignored
    RunTo(2000);
    EXPECT_THAT(Ptts(), ElementsAre(std::pair{100 * kMs, true}, std::pair{200 * kMs, false},
                                    std::pair{300 * kMs, true}, std::pair{900 * kMs, false}));
    EXPECT_THAT(Keys(), ElementsAre(std::pair{600 * kMs, true}, std::pair{650 * kMs, false}));
    EXPECT_THAT(Lines("status"), ElementsAre("0 status 0", "100 status 4", "200 status 0", "300 status 4",
                                             "600 status 1", "900 status 0"));
}

TEST_F(Net, TextSoonAfterPttOnWaitsForTheLead) {
    Udp(100, "\\ea1");
    Udp(150, "E");
    RunTo(2000);
    EXPECT_THAT(Keys(), ElementsAre(std::pair{350 * kMs, true}, std::pair{400 * kMs, false}));
    EXPECT_EQ(Ptts().front(), (std::pair{100 * kMs, true}));
}

TEST_F(Net, TuneHoldsTheKeyDownForItsSeconds) {
    Udp(100, "\\ec2");
    Udp(3000, "\\ec10");
    Udp(4000, "\\ec0");  // ends it early
    Udp(5000, "\\ec11"); // past 10 s: ignored
    Udp(6000, "\\ec3");
    Udp(6500, "\\e4");
    RunTo(12000);
    EXPECT_THAT(Keys(), ElementsAre(std::pair{350 * kMs, true}, std::pair{2350 * kMs, false},
                                    std::pair{3250 * kMs, true}, std::pair{4000 * kMs, false},
                                    std::pair{6250 * kMs, true}, std::pair{6500 * kMs, false}));
    EXPECT_THAT(Ptts(), ElementsAre(std::pair{100 * kMs, true}, std::pair{2600 * kMs, false},
                                    std::pair{3000 * kMs, true}, std::pair{4250 * kMs, false},
                                    std::pair{6000 * kMs, true}, std::pair{6750 * kMs, false}));
}

TEST_F(Net, RequestsWithNothingToDoLeaveNoTrace) {
    RunTo(0);
    const std::size_t mark = Mark();
    for (const char* request : {"\\e3800", "\\e6", "\\e710", "\\e8/dev/ttyS0", "\\e8ttyUSB0", "\\e96790", "\\eb1",
                                "\\ee5", "\\efp", "\\eg50", "\\ez", "\\e2", "\\e261", "\\e23", "\\e2fast", "\\ea",
                                "\\eax", "\\ec", "\\ec-1", "\\e", "\\r\\n", "#$%", " ", "~", "+-"})
        Udp(100, request);
    RunTo(1000);
    EXPECT_THAT(EventsSince(mark), IsEmpty());
    EXPECT_EQ(Intake().Wpm(), 24);
}

TEST_F(Net, TheQueueHoldsFourThousandCharacters) {
    Udp(100, "\\ed1000");
    for (int i = 0; i < 16; ++i) Udp(100, std::string(250, 'E'));  // 4000
    Udp(100, "EE");
    RunTo(200);
    EXPECT_EQ(Intake().QueuedCharacters(), 4000u);
    EXPECT_THAT(Lines("label LabelMessage"),
                ElementsAre(HasSubstr("text dropped, no room in the queue (4000 characters at most)")));
    Udp(1200, "E");  // the first E went at 1100: room for one
    RunTo(1250);
    EXPECT_EQ(Intake().QueuedCharacters(), 4000u);
}

TEST_F(Net, SendersNotAllowedAreDroppedAndCounted) {
    RunTo(0);
    const std::size_t mark = Mark();
    for (int i = 0; i < 12; ++i)
        World().At(100 + i, [this] { World().DeliverDatagram("CQ", {0xC0A80109 /* 192.168.1.9 */, 40000}); });
    RunTo(1000);
    EXPECT_EQ(Intake().Refused(), 12u);
    EXPECT_THAT(EventsSince(mark),
                ElementsAre("label LabelMessage UDP: datagram from 192.168.1.9 dropped, not in UdpAllow (1 so far)",
                            "label LabelMessage UDP: datagram from 192.168.1.9 dropped, not in UdpAllow (10 so far)"));
}

TEST_F(Net, ClipboardCommandsTakeTheTransmitterOver) {
    Udp(100, "\\ehX");
    Udp(100, "TEST");
    Script("380 clip {$QuorinZOR;1;1;E;100;0}");  // inside the first T, key down
    Udp(2000, "\\ea1");
    Script("2100 clip {$QuorinZOR;1;4;}");
    Udp(2200, "E");  // PTT held by the clipboard: the rest of the lead, then the dot
    RunTo(5000);
    EXPECT_THAT(Timed("reply"), ElementsAre("400 reply break\\r\\n"));
    // The network lifts its key; the CW command's cycle goes as ever.
    EXPECT_THAT(Keys(), ElementsAre(std::pair{350 * kMs, true}, std::pair{400 * kMs, false},
                                    std::pair{651 * kMs, true}, std::pair{711 * kMs, false},
                                    std::pair{2350 * kMs, true}, std::pair{2400 * kMs, false}));
    EXPECT_EQ(TimeOf("ptt off", 2), 1211);  // the first is start-up's
    EXPECT_EQ(TimeOf("ptt off", 3), -1);    // the hold goes on
}

TEST_F(Net, TextDuringAClipboardMessageGoesOutAfterIt) {
    Script("100 clip {$QuorinZOR;1;1;E;100;0}");  // PTT 101 .. 911
    Udp(400, "E");
    RunTo(3000);
    EXPECT_THAT(Ptts(), ElementsAre(std::pair{101 * kMs, true}, std::pair{911 * kMs, false},
                                    std::pair{920 * kMs, true}, std::pair{1470 * kMs, false}));
}

TEST_F(Net, TextWaitingBehindAClipboardMessageLeavesItsAbortAsEver) {
    Udp(50, "\\ed0");
    Script("100 clip {$QuorinZOR;1;1;T;100;0}");  // the dash 351 .. 531
    Udp(400, "E");                                // waits, to be keyed alone
    Script("450 click Abort");
    RunTo(3000);
    EXPECT_THAT(Lines("key|out|sleep|ptt", 450, 700),
                ElementsAre("450 key up", "450 out 0x2FC 0x02", "450 sleep 250", "700 ptt off", "700 out 0x2FC 0x00"));
    EXPECT_THAT(Lines("key down", 451), IsEmpty());
}

// Lead 0 (ESC d0, or UdpLead=0 until the logger sets one) keys the key
// line alone, on either kind of port, through an abort too: RTS (the
// parallel PTT bits) never rises and the lines end at rest.
struct KeyAloneCase {
    const char* name;
    std::string ini;
    std::vector<std::pair<int64_t, std::string>> datagrams;
    uint16_t lines;   // the register the key and PTT are written to
    uint8_t pttBits;  // its PTT bits
    uint8_t rest;     // what it holds at rest
};
void PrintTo(const KeyAloneCase& c, std::ostream* os) { *os << c.name; }

class NetKeyAlone : public Net, public ::testing::WithParamInterface<KeyAloneCase> {};

TEST_P(NetKeyAlone, NeverRaisesPtt) {
    const KeyAloneCase& c = GetParam();
    Ini(c.ini);
    for (const auto& [ms, bytes] : c.datagrams) Udp(ms, bytes);
    RunTo(15000);
    EXPECT_THAT(Lines("ptt on", 1), IsEmpty());
    ASSERT_THAT(Lines("key down", 1), Not(IsEmpty()));
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "out 0x%03X", c.lines);
    for (const auto& line : Lines(prefix, 1)) {
        const unsigned value = std::stoul(LineEvent(line).substr(std::string(prefix).size() + 1), nullptr, 16);
        EXPECT_EQ(value & c.pttBits, 0u) << line;
    }
    EXPECT_EQ(World().Register(c.lines), c.rest);
    EXPECT_EQ(KeyerState.SequenceState, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Network, NetKeyAlone,
    ::testing::Values(
        KeyAloneCase{"EscD0", "", {{100, "\\ed0"}, {200, "TEST"}}, 0x2FC, 0x02, 0x00},
        KeyAloneCase{"UdpLead0", "UdpLead=0", {{200, "TEST"}}, 0x2FC, 0x02, 0x00},
        KeyAloneCase{"Tune", "UdpLead=0", {{200, "\\ec1"}}, 0x2FC, 0x02, 0x00},
        // The abort mid-dash: the key comes up alone, with no off-delay.
        KeyAloneCase{"AbortKeyDown", "", {{100, "\\ed0"}, {200, "T"}, {250, "\\e4"}}, 0x2FC, 0x02, 0x00},
        KeyAloneCase{"ResetKeyDown", "UdpLead=0", {{200, "T"}, {250, "\\e0"}}, 0x2FC, 0x02, 0x00},
        KeyAloneCase{"Parallel", "InterfaceMode=2\nUdpLead=0", {{200, "TEST"}, {500, "\\e4"}}, 0x27A, 0x05, 0x0A},
        KeyAloneCase{"ParallelReadModifyWrite", "InterfaceMode=4\nUdpLead=0", {{200, "TEST"}}, 0x27A, 0x05,
                     0x08}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Net, AnAbortOfTheKeyAloneWaitsNoOffDelay) {
    Udp(100, "\\ed0");
    Udp(200, "T");
    Udp(250, "\\e4");
    RunTo(1000);
    EXPECT_THAT(Lines("lamp 0 red|key|out|sound|ptt|sleep", 250, 250),
                ElementsAre("250 lamp 0 red", "250 key up", "250 out 0x2FC 0x00", "250 sound stop", "250 ptt off",
                            "250 out 0x2FC 0x00"));
}

// UdpLead is the lead until the logger sends ESC d; ESC 0 puts it back.
struct LeadCase {
    const char* name;
    std::string ini;
    std::string escD;        // "" none
    int32_t lead;            // LeadMs()
    int64_t keyDown;         // the dot of "E" sent at 100
};
void PrintTo(const LeadCase& c, std::ostream* os) { *os << c.name; }

class NetLead : public Net, public ::testing::WithParamInterface<LeadCase> {};

TEST_P(NetLead, UntilTheLoggerSetsOne) {
    const LeadCase& c = GetParam();
    Ini(c.ini);
    if (!c.escD.empty()) Udp(50, c.escD);
    Udp(100, "E");
    RunTo(3000);
    EXPECT_EQ(Intake().LeadMs(), c.lead);
    EXPECT_EQ(TimeOf("key down"), c.keyDown);
    EXPECT_EQ(TimeOf("ptt on"), c.lead > 0 ? 100 : -1);
    EXPECT_EQ(KeyerState.SequenceState, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Network, NetLead,
    ::testing::Values(LeadCase{"BuiltIn", "", "", 50, 150},
                      LeadCase{"KeyAlone", "UdpLead=0", "", 0, 100},
                      LeadCase{"Longest", "UdpLead=1000", "", 1000, 1100},
                      LeadCase{"PastTheRange", "UdpLead=1001", "", 50, 150},
                      LeadCase{"Empty", "UdpLead=", "", 50, 150},
                      LeadCase{"NotTXDelayOn", "TXDelayOn=400", "", 50, 150},
                      LeadCase{"EscDWins", "UdpLead=300", "\\ed20", 20, 120},
                      LeadCase{"EscDZero", "UdpLead=300", "\\ed0", 0, 100},
                      LeadCase{"ResetPutsItBack", "UdpLead=300", "\\e0", 300, 400}),
    [](const auto& info) { return std::string(info.param.name); });

// xlog sends 80-byte C buffers; a number ends at the first NUL and white
// space before it is skipped, as cwdaemon reads it.
TEST_F(Net, SpeedAsLoggersSendIt) {
    RunTo(0);
    std::string xlog("\x1b" "236\0\x7f", 6);
    xlog.resize(80, '\0');
    const std::pair<std::string, int> cases[] = {
        {xlog, 36}, {"\x1b" "2 30", 30}, {"\x1b" "2\t28", 28}, {"\x1b" "225 ", 28}, {"\x1b" "2", 28}};
    int64_t at = 100;
    for (const auto& [bytes, wpm] : cases) {
        World().At(at, [this, bytes] { World().DeliverDatagram(bytes); });
        RunTo(at);
        EXPECT_EQ(Intake().Wpm(), wpm) << LineEvent(std::to_string(at) + " " + bytes);
        at += 10;
    }
    // xlog's text comes the same way: its C string is sent.
    std::string text("E\0\x7f" "TTT", 6);
    text.resize(80, '\0');
    World().At(200, [this, text] { World().DeliverDatagram(text); });
    RunTo(2000);
    EXPECT_THAT(Keys(), ElementsAre(std::pair{450 * kMs, true}, std::pair{450 * kMs + 42857, false}));
}

// A PTT hold (the PTT command, ESC a1) is a transmission of its own: text
// in it goes out after the lead since PTT on, in the cycle's order, and PTT
// stays up after it until the abort.
class NetHold : public Net, public ::testing::WithParamInterface<const char*> {
protected:
    void Hold(int64_t ms) {
        if (std::string(GetParam()) == "command")
            Script(std::to_string(ms) + " clip {$QuorinZOR;1;4;}");
        else
            Udp(ms, "\\ea1");
    }
};

TEST_P(NetHold, TextKeysAfterTheLeadAndPttStaysUp) {
    Ini("ShowDetails=1\nUdpLead=250");
    Hold(100);
    Udp(110, "T");    // 350 .. 500
    Udp(1000, "E");   // the lead long over: at once
    Script("2000 click Abort");
    RunTo(4000);
    EXPECT_THAT(Keys(), ElementsAre(std::pair{350 * kMs, true}, std::pair{500 * kMs, false},
                                    std::pair{1000 * kMs, true}, std::pair{1050 * kMs, false}));
    EXPECT_THAT(Ptts(), ElementsAre(std::pair{100 * kMs, true}, std::pair{2000 * kMs, false}));
    // The cycle's order: the Flow count from 0, lamp 1, the status, lamp 2.
    EXPECT_THAT(Lines("status|lamp . red|label Label_T100", 110, 150),
                ElementsAre("110 lamp 1 red", "110 status 1", "110 lamp 2 red", "150 label Label_T100 1"));
    EXPECT_THAT(Lines("status", 101, 1999), ElementsAre("110 status 1", "500 status 4", "1000 status 1",
                                                        "1050 status 4"));
    EXPECT_EQ(TimeOf("status 0", 2), 2000);
}

TEST_P(NetHold, EndsAfterTheTextWhenItsEndIsAskedMeanwhile) {
    Hold(100);
    Udp(400, "T");       // 400 .. 550
    Udp(450, "\\ea0");   // asked while the T goes out: PTT drops after its tail
    RunTo(3000);
    EXPECT_THAT(Ptts(), ElementsAre(std::pair{100 * kMs, true}, std::pair{800 * kMs, false}));
    EXPECT_EQ(KeyerState.SequenceState, -1);
}

INSTANTIATE_TEST_SUITE_P(Network, NetHold, ::testing::Values("command", "escA1"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(Net, TextThatKeysNothingInTheTailDoesNotHoldPtt) {
    Udp(100, "E");      // 350 .. 400, the tail to 650
    Udp(500, "\\x20\\x20");  // two spaces: the tail runs on
    Udp(660, "E");      // a new cycle, but after the word gaps: 400 + (3 + 8) units
    Udp(2000, "E^");
    Udp(2500, " ^");    // in the tail: echoed at once, PTT drops as it would
    RunTo(5000);
    EXPECT_THAT(Ptts(), ElementsAre(std::pair{100 * kMs, true}, std::pair{650 * kMs, false},
                                    std::pair{660 * kMs, true}, std::pair{1250 * kMs, false},
                                    std::pair{2000 * kMs, true}, std::pair{2550 * kMs, false}));
    EXPECT_EQ(TimeOf("key down", 2), 950);
    EXPECT_THAT(Timed("reply"), ElementsAre("2300 reply E\\r\\n", "2500 reply  \\r\\n"));
}

TEST_F(Net, AReplyComesOnceItsTextHasGoneOutNotAfterLaterText) {
    Udp(100, "\\ed0");
    Udp(100, "E ^");   // E 100 .. 150: its echo then, not behind the space
    Udp(100, "T");     // after the word gap: 500 .. 650
    Udp(1000, "\\ehX");
    Udp(1000, "E  ");  // 1000 .. 1050
    Udp(1000, "E");
    RunTo(3000);
    EXPECT_THAT(Timed("reply"), ElementsAre("150 reply E \\r\\n", "1050 reply hX\\r\\n"));
    EXPECT_THAT(Keys(), ElementsAre(std::pair{100 * kMs, true}, std::pair{150 * kMs, false},
                                    std::pair{500 * kMs, true}, std::pair{650 * kMs, false},
                                    std::pair{1000 * kMs, true}, std::pair{1050 * kMs, false},
                                    std::pair{1600 * kMs, true}, std::pair{1650 * kMs, false}));
}

// A tune waits for whatever transmission runs, as text does, and ESC c0 or
// any abort ends it at once wherever it is. Lead 250 throughout.
struct TuneCase {
    const char* name;
    std::string script;
    std::vector<std::pair<int64_t, bool>> keys;  // ms
    std::vector<std::pair<int64_t, bool>> ptts;  // ms
};
void PrintTo(const TuneCase& c, std::ostream* os) { *os << c.name; }

class NetTune : public Net, public ::testing::WithParamInterface<TuneCase> {};

TEST_P(NetTune, WaitsLikeTextAndEndsAtOnce) {
    const TuneCase& c = GetParam();
    Script(c.script);
    RunTo(15000);
    std::vector<std::pair<int64_t, bool>> keys, ptts;
    for (const auto& [us, down] : Keys()) keys.emplace_back(us / kMs, down);
    for (const auto& [us, on] : Ptts()) ptts.emplace_back(us / kMs, on);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(ptts, c.ptts);
    EXPECT_EQ(KeyerState.SequenceState, -1);
    EXPECT_EQ(Intake().QueuedCharacters(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Network, NetTune,
    ::testing::Values(
        TuneCase{"EscC0InTheLead", "100 udp \\ec2\n200 udp \\ec0\n", {}, {{100, true}, {200, false}}},
        // The abort's own off-delay, as for any transmission; nothing keyed.
        TuneCase{"AbortInTheLead", "100 udp \\ec2\n200 udp \\e4\n", {{200, false}}, {{100, true}, {450, false}}},
        TuneCase{"EscC0KeyDown", "100 udp \\ec2\n1000 udp \\ec0\n", {{350, true}, {1000, false}},
                 {{100, true}, {1250, false}}},
        // Behind text: after the E and its gap.
        TuneCase{"AfterText", "100 udp E\n120 udp \\ec1\n", {{350, true}, {400, false}, {550, true}, {1550, false}},
                 {{100, true}, {1800, false}}},
        // In the tail: the tail is cut, the tune keeps the character gap.
        TuneCase{"InTheTail", "100 udp E\n500 udp \\ec1\n", {{350, true}, {400, false}, {550, true}, {1550, false}},
                 {{100, true}, {1800, false}}},
        // Text behind a tune waits for it; ESC c0 takes out a tune still queued.
        TuneCase{"TextAfterATune", "100 udp \\ec1\n200 udp E\n",
                 {{350, true}, {1350, false}, {1500, true}, {1550, false}}, {{100, true}, {1800, false}}},
        TuneCase{"EscC0Queued", "100 udp E\n120 udp \\ec1\n200 udp \\ec0\n", {{350, true}, {400, false}},
                 {{100, true}, {650, false}}},
        TuneCase{"TuneAfterTune", "100 udp \\ec1\n200 udp \\ec1\n",
                 {{350, true}, {1350, false}, {1500, true}, {2500, false}}, {{100, true}, {2750, false}}},
        // During a clipboard message: after it, in a cycle of its own.
        TuneCase{"AfterAClipboardMessage", "100 clip {$QuorinZOR;1;1;E;100;0}\n400 udp \\ec1\n",
                 {{351, true}, {411, false}, {1170, true}, {2170, false}},
                 {{101, true}, {911, false}, {920, true}, {2420, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ListenCase {
    const char* name;
    std::string ini;
    std::string failure;
    uint16_t port;
    std::vector<std::string> told;
};
void PrintTo(const ListenCase& c, std::ostream* os) { *os << c.name; }

class NetListen : public Net, public ::testing::WithParamInterface<ListenCase> {};

TEST_P(NetListen, TellsWhatTheOperatorMustKnow) {
    const ListenCase& c = GetParam();
    if (!c.ini.empty()) Ini(c.ini);
    World().SetListenFailure(c.failure);
    RunTo(0);
    EXPECT_EQ(World().ListeningPort(), c.port);
    std::vector<std::string> told;
    for (const auto& line : Lines("label LabelMessage ")) told.push_back(LineEvent(line).substr(19));
    EXPECT_EQ(told, c.told);
}

INSTANTIATE_TEST_SUITE_P(
    Network, NetListen,
    ::testing::Values(
        ListenCase{"BuiltIn", "", "", 6789, {}},
        ListenCase{"Off", "UdpPort=0", "", 0, {}},
        ListenCase{"OtherPort", "UdpPort=6790", "", 6790, {}},
        ListenCase{"PortOutOfRange", "UdpPort=70000", "", 6789,
                   {"ZOR.INI: UdpPort=70000 is out of range 0..65535; 6789 used"}},
        ListenCase{"Taken", "", "Address already in use", 0,
                   {"UDP 127.0.0.1:6789: Address already in use; trying again every second"}},
        ListenCase{"AllComputers", "UdpAddress=0.0.0.0\nUdpAllow=192.168.1.", "", 6789,
                   {"UDP 0.0.0.0:6789 is open to other computers; senders allowed: 192.168.1."}},
        ListenCase{"NotAnAddress", "UdpAddress=localhost", "", 0,
                   {"UdpAddress=localhost: not an IPv4 address; no network keying"}},
        ListenCase{"AllowEntryLeftOut", "UdpAllow=127.0.0.1 lan", "", 6789,
                   {"UdpAllow: lan is no address, network or prefix; left out"}}),
    [](const auto& info) { return std::string(info.param.name); });

// At boot the network often comes after the keyer: the address is bound when
// it is up, the operator told once that it failed and once that it is up.
TEST_F(Net, AnAddressThatComesUpLaterIsListenedOn) {
    Ini("UdpAddress=192.168.1.5\nUdpAllow=127.0.0.1");
    World().SetListenFailure("Cannot assign requested address");
    RunTo(0);
    EXPECT_EQ(World().ListeningPort(), 0);
    Udp(100, "E");  // nobody listens yet
    RunTo(500);
    EXPECT_THAT(Keys(), IsEmpty());
    World().AddressUp();
    Udp(1000, "E");
    RunTo(3000);
    EXPECT_EQ(World().ListeningPort(), 6789);
    EXPECT_EQ(Keys().size(), 2u);
    std::vector<std::string> told;
    for (const auto& line : Lines("label LabelMessage ")) told.push_back(LineEvent(line).substr(19));
    EXPECT_THAT(told, ElementsAre("UDP 192.168.1.5:6789: Cannot assign requested address; trying again every second",
                                  "UDP 192.168.1.5:6789: listening",
                                  "UDP 192.168.1.5:6789 is open to other computers; senders allowed: 127.0.0.1"));
}

}  // namespace
}  // namespace zor::test
