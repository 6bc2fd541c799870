#include "core/winkey/WkTiming.h"

namespace zor {

// Plain PARIS for now; the shaping rules come with their tests.
ElementTimes TimesFor(const KeyingStyle& style) {
    int wpm = style.wpm < kWkMinWpm ? kWkMinWpm : style.wpm > kWkMaxWpm ? kWkMaxWpm : style.wpm;
    int64_t unit = (1'200'000 + wpm / 2) / wpm;
    ElementTimes t;
    t.dit = unit;
    t.dah = 3 * unit;
    t.elementGap = unit;
    t.charGap = 3 * unit;
    t.wordGap = (style.contestSpacing ? 6 : 7) * unit;
    t.halfSpace = unit / 2;
    return t;
}

}  // namespace zor
