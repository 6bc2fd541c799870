// The WinKeyer line's element timing in virtual time: a host's commands and
// text on the line against the key writes, to the microsecond (the lead,
// the tail, the hang time and buffered commands have their tables beside
// the intake's other tests).
// Element times are worked out by hand from K1EL's rules (one unit
// 1200 / wpm ms; weighting, ratio, compensation, Farnsworth and contest
// spacing as the WinKeyer timing's own tests give them).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "SimFixture.h"

namespace zor::test {
namespace {

using ::testing::ElementsAreArray;

const std::map<char, std::string> kMorse = {{'A', ".-"}, {'E', "."}, {'P', ".--."}, {'T', "-"}};

// us of each kind of element, as a case gives them.
struct Times {
    int64_t dit, dah, elementGap, charGap, wordGap;
};

// (us from the first key-down, down) of every key edge of text.
std::vector<std::pair<int64_t, bool>> Edges(const std::string& text, const Times& t) {
    std::vector<std::pair<int64_t, bool>> edges;
    int64_t at = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') continue;
        const std::string& code = kMorse.at(text[i]);
        for (std::size_t e = 0; e < code.size(); ++e) {
            edges.emplace_back(at, true);
            at += code[e] == '.' ? t.dit : t.dah;
            edges.emplace_back(at, false);
            const bool last = e + 1 == code.size();
            at += !last ? t.elementGap : i + 1 < text.size() && text[i + 1] == ' ' ? t.wordGap : t.charGap;
        }
    }
    return edges;
}

class WkTimed : public SimFixture {
protected:
    // Bytes the host writes at ms (zor-sim's escapes).
    void Host(int64_t ms, const std::string& escaped) { Script(std::to_string(ms) + " wk " + escaped); }
    // The host opens the keyer as loggers do: host open, then its settings.
    void Open(int64_t ms) { Host(ms, "\\x00\\x02"); }

    // Key edges from the first key-down on.
    std::vector<std::pair<int64_t, bool>> RelativeKeys() const {
        auto keys = KeyWrites();
        if (keys.empty()) return keys;
        const int64_t first = keys.front().first;
        for (auto& k : keys) k.first -= first;
        return keys;
    }
};

struct StyleCase {
    const char* name;
    std::string commands;  // after host open, before the text
    Times times;
};
void PrintTo(const StyleCase& c, std::ostream* os) { *os << c.name; }

class WkStyle : public WkTimed, public ::testing::WithParamInterface<StyleCase> {};

TEST_P(WkStyle, EveryEdgeAsTheRuleGivesIt) {
    const StyleCase& c = GetParam();
    Open(100);
    if (!c.commands.empty()) Host(110, c.commands);
    Host(200, "PA TE");
    RunTo(60000);
    EXPECT_THAT(RelativeKeys(), ElementsAreArray(Edges("PA TE", c.times)));
}

INSTANTIATE_TEST_SUITE_P(
    WinKeyer, WkStyle,
    ::testing::Values(
        // 24 wpm: 50 ms units.
        StyleCase{"Plain24", "\\x02\\x18", {50000, 150000, 50000, 150000, 350000}},
        StyleCase{"Fastest99", "\\x02\\x63", {12121, 36363, 12121, 36363, 84847}},
        StyleCase{"Slowest5", "\\x02\\x05", {240000, 720000, 240000, 720000, 1680000}},
        StyleCase{"Weight90", "\\x02\\x18\\x03\\x5a", {90000, 190000, 10000, 110000, 310000}},
        StyleCase{"Weight10", "\\x02\\x18\\x03\\x0a", {10000, 110000, 90000, 190000, 390000}},
        StyleCase{"Ratio66", "\\x02\\x18\\x17\\x42", {50000, 198000, 50000, 150000, 350000}},
        StyleCase{"Ratio33", "\\x02\\x18\\x17\\x21", {50000, 99000, 50000, 150000, 350000}},
        StyleCase{"Compensation10", "\\x02\\x18\\x11\\x0a", {60000, 160000, 40000, 140000, 340000}},
        // 60 ms of compensation against a 50 ms gap: the gap keeps 5 ms.
        StyleCase{"CompensationPastTheGap", "\\x02\\x18\\x11\\x3c", {95000, 195000, 5000, 105000, 305000}},
        // Characters at 20 wpm, spacing in 10 wpm units.
        StyleCase{"Farnsworth", "\\x02\\x0a\\x0d\\x14", {60000, 180000, 60000, 360000, 840000}},
        StyleCase{"FarnsworthBelowTheSpeedIsOff", "\\x02\\x14\\x0d\\x0f", {60000, 180000, 60000, 180000, 420000}},
        // Mode register bit 0.
        StyleCase{"ContestSpacing", "\\x02\\x18\\x0e\\x01", {50000, 150000, 50000, 150000, 300000}},
        // Weight 60 (10 ms) and 5 ms of compensation move 15 ms; a dah of 3 * 40 / 50 units.
        StyleCase{"WeightRatioCompensation", "\\x02\\x18\\x03\\x3c\\x17\\x28\\x11\\x05",
                  {65000, 135000, 35000, 135000, 335000}},
        // The same through a load-defaults block (mode 01: contest spacing), in the chip's byte order.
        StyleCase{"LoadDefaults",
                  "\\x0f\\x01\\x18\\x05\\x3c\\x00\\x00\\x0a\\x19\\x00\\x05\\x00\\x32\\x28\\x05\\x00",
                  {65000, 135000, 35000, 135000, 285000}},
        // Speed 0 is the pot's; with no pot, the last speed set (20 wpm: 60 ms).
        StyleCase{"SpeedZeroKeepsTheLastSpeed", "\\x02\\x14\\x02\\x00", {60000, 180000, 60000, 180000, 420000}}),
    [](const auto& info) { return std::string(info.param.name); });


TEST_F(WkTimed, AHalfSpaceAddsHalfADitUnit) {
    Open(100);
    Host(110, "\\x02\\x18");
    Host(200, "E|E||E");
    RunTo(5000);
    EXPECT_THAT(RelativeKeys(), ElementsAreArray(std::vector<std::pair<int64_t, bool>>{
                                    {0, true}, {50000, false}, {225000, true}, {275000, false}, {475000, true},
                                    {525000, false}}));
}

}  // namespace
}  // namespace zor::test
