#include "core/winkey/WkTiming.h"

#include <algorithm>

namespace zor {

namespace {

// num / den to the nearest whole number, a half away from zero (den > 0).
int64_t RoundDiv(int64_t num, int64_t den) {
    return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den);
}

int64_t UnitAt(int wpm) { return RoundDiv(1'200'000, wpm); }

}  // namespace

int64_t WeightShiftMicros(int64_t unitUs, int weight) {
    return RoundDiv(unitUs * (weight - kWkNominalWeight), kWkNominalWeight);
}

ElementTimes TimesFor(const KeyingStyle& style) {
    const int wpm = std::clamp(style.wpm, kWkMinWpm, kWkMaxWpm);
    const int weight = std::clamp(style.weight, kWkMinWeight, kWkMaxWeight);
    const int ratio = std::clamp(style.ratio, kWkMinRatio, kWkMaxRatio);
    const int compensationMs = std::clamp(style.compensationMs, 0, kWkMaxCompensationMs);
    // Farnsworth only slows the spacing down: at or below the speed it is off.
    const int farnsworth = std::min(style.farnsworthWpm, kWkMaxWpm);
    const int charWpm = farnsworth > wpm ? farnsworth : wpm;

    ElementTimes t;
    t.unit = UnitAt(charWpm);
    t.spaceUnit = UnitAt(wpm);
    const int64_t shift = std::min(WeightShiftMicros(t.unit, weight) + int64_t{compensationMs} * 1000,
                                   t.unit - RoundDiv(t.unit * kMinGapTenths, 10));
    t.dit = t.unit + shift;
    t.dah = RoundDiv(3 * t.unit * ratio, kWkNominalRatio) + shift;
    t.elementGap = t.unit - shift;
    t.charGap = 3 * t.spaceUnit - shift;
    t.wordGap = (style.contestSpacing ? 6 : 7) * t.spaceUnit - shift;
    t.halfSpace = t.unit / 2;
    return t;
}

}  // namespace zor
