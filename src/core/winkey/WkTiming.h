// Morse timing of the WinKeyer line, and of the network's weighted text:
// PARIS timing kept to the microsecond, shaped by the settings a WinKeyer
// host gives (weighting, dit/dah ratio, key compensation, Farnsworth and
// contest spacing). Every mark is followed by its gap; a gap here is the
// whole key-up time after a mark.
//
// The rules, in K1EL's terms (one unit u = 1200 / wpm ms):
// - weighting W (10..90, 50 nominal) moves u * (W - 50) / 50 from the gap
//   after every mark into the mark: W is the duty cycle of a string of dits,
//   and the speed stays what it is;
// - the dit/dah ratio R (33..66) makes a dah 3 * R / 50 units (50: 1:3,
//   33: 1:2, 66: 1:4) before weighting and compensation;
// - key compensation C ms is added to every mark and taken from the gap
//   after it;
// - Farnsworth F wpm, when above the speed: the characters (their marks
//   and the gaps inside them) at F, the gaps between characters and words
//   in units of the speed;
// - contest spacing: a word gap of 6 units instead of 7.
// What weighting and compensation together move into a mark is bounded so
// that every gap keeps a tenth of the dit's unit (kMinGapTenths): a gap
// never reaches zero, so the elements of a character never run together,
// and every mark of a kind keeps one length.
#pragma once

#include <cstdint>

namespace zor {

inline constexpr int kWkMinWpm = 5;
inline constexpr int kWkMaxWpm = 99;
inline constexpr int kWkNominalWeight = 50;
inline constexpr int kWkMinWeight = 10;
inline constexpr int kWkMaxWeight = 90;
inline constexpr int kWkNominalRatio = 50;
inline constexpr int kWkMinRatio = 33;
inline constexpr int kWkMaxRatio = 66;
inline constexpr int kWkMaxCompensationMs = 250;
// The least key-up a gap keeps, in tenths of the dit's unit.
inline constexpr int kMinGapTenths = 1;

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
    int64_t unit = 0;       // us of the dit's unit (the character speed's)
    int64_t spaceUnit = 0;  // us of the unit the gaps between characters count in
};

// Out-of-range values are taken at the nearest end of their range.
ElementTimes TimesFor(const KeyingStyle& style);

// What weighting moves from the gap after a mark into the mark, in us, at a
// unit of unitUs (rounded half away from zero; negative for a light weight).
int64_t WeightShiftMicros(int64_t unitUs, int weight);

}  // namespace zor
