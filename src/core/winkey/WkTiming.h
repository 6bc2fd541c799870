// Morse timing of the WinKeyer line, and of the network's weighted text:
// PARIS timing kept to the microsecond, shaped by the settings a WinKeyer
// host gives (weighting, dit/dah ratio, key compensation, Farnsworth and
// contest spacing). Every mark is followed by its gap; a gap here is the
// whole key-up time after a mark.
#pragma once

#include <cstdint>

namespace zor {

inline constexpr int kWkMinWpm = 5;
inline constexpr int kWkMaxWpm = 99;

struct KeyingStyle {
    int wpm = 24;              // 5..99
    int weight = 50;           // %, 10..90; 50 is plain PARIS
    int ratio = 50;            // dit/dah, 33..66; 50 is 1:3
    int compensationMs = 0;    // 0..250: added to each mark, taken from the gap after it
    int farnsworthWpm = 0;     // 0 off; else characters at this speed, spaced to wpm
    bool contestSpacing = false;  // word space 6 units instead of 7
};

struct ElementTimes {
    int64_t dit = 0;        // us of key down
    int64_t dah = 0;
    int64_t elementGap = 0; // us of key up after a mark inside a character
    int64_t charGap = 0;    // after the last mark of a character
    int64_t wordGap = 0;    // after the last mark of a word (a space followed)
    int64_t halfSpace = 0;  // what '|' adds: half a dit's unit
};

ElementTimes TimesFor(const KeyingStyle& style);

}  // namespace zor
