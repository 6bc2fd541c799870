// The WinKeyer line's element times against values worked out by hand from
// K1EL's rules: one unit 1200 / wpm ms; weighting W moves u * (W - 50) / 50
// from the gap after each mark into the mark; a dah is 3 * R / 50 units;
// compensation C ms goes from each gap into the mark before it; Farnsworth
// keys characters at its speed and counts the spacing in the speed's units;
// contest spacing makes a word gap 6 units.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/winkey/WkTiming.h"

namespace zor {
namespace {

struct Case {
    std::string name;
    KeyingStyle style;
    // us: dit, dah, element gap, character gap, word gap, half space
    int64_t dit, dah, elementGap, charGap, wordGap, halfSpace;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

KeyingStyle Style(int wpm, int weight = 50, int ratio = 50, int compensationMs = 0, int farnsworthWpm = 0,
                  bool contest = false) {
    KeyingStyle s;
    s.wpm = wpm;
    s.weight = weight;
    s.ratio = ratio;
    s.compensationMs = compensationMs;
    s.farnsworthWpm = farnsworthWpm;
    s.contestSpacing = contest;
    return s;
}

class WkTimes : public ::testing::TestWithParam<Case> {};

TEST_P(WkTimes, MatchTheHandWorkedValues) {
    const Case& c = GetParam();
    const ElementTimes t = TimesFor(c.style);
    EXPECT_EQ(t.dit, c.dit);
    EXPECT_EQ(t.dah, c.dah);
    EXPECT_EQ(t.elementGap, c.elementGap);
    EXPECT_EQ(t.charGap, c.charGap);
    EXPECT_EQ(t.wordGap, c.wordGap);
    EXPECT_EQ(t.halfSpace, c.halfSpace);
    // Every gap keeps some key-up, whatever the style.
    EXPECT_GT(t.elementGap, 0);
    EXPECT_GT(t.dit, 0);
}

INSTANTIATE_TEST_SUITE_P(
    WkTiming, WkTimes,
    ::testing::Values(
        // Plain PARIS: u = 50 ms at 24 wpm; the ends of the speed range and past them.
        Case{"plain24", Style(24), 50000, 150000, 50000, 150000, 350000, 25000},
        Case{"slowest5", Style(5), 240000, 720000, 240000, 720000, 1680000, 120000},
        // 1200000 / 99 = 12121.2: the unit rounds, its multiples are of the rounded unit.
        Case{"fastest99", Style(99), 12121, 36363, 12121, 36363, 84847, 6060},
        Case{"below5is5", Style(4), 240000, 720000, 240000, 720000, 1680000, 120000},
        Case{"above99is99", Style(120), 12121, 36363, 12121, 36363, 84847, 6060},
        // Weighting: 10 leaves a fifth of a unit down, 90 a fifth up; the period stays.
        Case{"weight10", Style(24, 10), 10000, 110000, 90000, 190000, 390000, 25000},
        Case{"weight90", Style(24, 90), 90000, 190000, 10000, 110000, 310000, 25000},
        Case{"weight5is10", Style(24, 5), 10000, 110000, 90000, 190000, 390000, 25000},
        // 12121 * 10 / 50 = 2424.2; 12121 * -10 / 50 rounds the same way from zero.
        Case{"weight60at99", Style(99, 60), 14545, 38787, 9697, 33939, 82423, 6060},
        Case{"weight40at99", Style(99, 40), 9697, 33939, 14545, 38787, 87271, 6060},
        // Ratio: 3 * 33 / 50 = 1.98 units (1:2), 3 * 66 / 50 = 3.96 (1:4); the gaps stay.
        Case{"ratio33", Style(24, 50, 33), 50000, 99000, 50000, 150000, 350000, 25000},
        Case{"ratio66", Style(24, 50, 66), 50000, 198000, 50000, 150000, 350000, 25000},
        Case{"ratio33at99", Style(99, 50, 33), 12121, 24000, 12121, 36363, 84847, 6060},
        Case{"ratio20is33", Style(24, 50, 20), 50000, 99000, 50000, 150000, 350000, 25000},
        Case{"ratio66weight90", Style(24, 90, 66), 90000, 238000, 10000, 110000, 310000, 25000},
        // Compensation: 10 ms more down, 10 ms less up after every mark.
        Case{"comp10", Style(24, 50, 50, 10), 60000, 160000, 40000, 140000, 340000, 25000},
        // More than the 50 ms gap: the gap keeps a tenth of a unit (5 ms), the
        // marks take the rest (45 ms), every mark alike.
        Case{"comp60", Style(24, 50, 50, 60), 95000, 195000, 5000, 105000, 305000, 25000},
        Case{"comp250at99", Style(99, 50, 50, 250), 23030, 47272, 1212, 25454, 73938, 6060},
        Case{"comp250at5", Style(5, 50, 50, 250), 456000, 936000, 24000, 504000, 1464000, 120000},
        // Weighting and compensation together, up to the same bound.
        Case{"weight90comp5", Style(24, 90, 50, 5), 95000, 195000, 5000, 105000, 305000, 25000},
        Case{"weight90comp6", Style(24, 90, 50, 6), 95000, 195000, 5000, 105000, 305000, 25000},
        Case{"weight10comp20", Style(24, 10, 50, 20), 30000, 130000, 70000, 170000, 370000, 25000},
        // Farnsworth: characters at 20 wpm (60 ms), gaps in 10 wpm units (120 ms).
        Case{"farnsworth20at10", Style(10, 50, 50, 0, 20), 60000, 180000, 60000, 360000, 840000, 30000},
        Case{"farnsworthAtSpeedIsOff", Style(20, 50, 50, 0, 20), 60000, 180000, 60000, 180000, 420000, 30000},
        Case{"farnsworthBelowIsOff", Style(20, 50, 50, 0, 15), 60000, 180000, 60000, 180000, 420000, 30000},
        Case{"farnsworth120is99", Style(20, 50, 50, 0, 120), 12121, 36363, 12121, 180000, 420000, 6060},
        // The weight is a share of the character's unit, taken from the longer gaps too.
        Case{"farnsworthWeight60", Style(10, 60, 50, 0, 20), 72000, 192000, 48000, 348000, 828000, 30000},
        // Contest spacing: 6 units between words.
        Case{"contest", Style(24, 50, 50, 0, 0, true), 50000, 150000, 50000, 150000, 300000, 25000},
        Case{"contestFarnsworth", Style(10, 50, 50, 0, 20, true), 60000, 180000, 60000, 360000, 720000, 30000},
        Case{"contestWeight90", Style(24, 90, 50, 0, 0, true), 90000, 190000, 10000, 110000, 260000, 25000}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(WkWeightShift, RoundsHalfAwayFromZeroBothWays) {
    EXPECT_EQ(WeightShiftMicros(25, 51), 1);   // 0.5
    EXPECT_EQ(WeightShiftMicros(25, 49), -1);  // -0.5
    EXPECT_EQ(WeightShiftMicros(12121, 60), 2424);
    EXPECT_EQ(WeightShiftMicros(12121, 40), -2424);
    EXPECT_EQ(WeightShiftMicros(300000, 80), 180000);  // the network's 4 wpm
    EXPECT_EQ(WeightShiftMicros(300000, 50), 0);
}

}  // namespace
}  // namespace zor
