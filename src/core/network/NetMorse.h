// Morse timing of the network path: standard PARIS timing, where one unit
// is 1200 / wpm ms, kept to the microsecond. Dot 1 unit, dash 3, 1 between
// the elements of a character, 3 between characters, 7 between words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zor {

inline constexpr int kNetMinWpm = 4;
inline constexpr int kNetMaxWpm = 60;
// Speed until the logger sets one: cwdaemon's own default.
inline constexpr int kNetStartWpm = 24;
inline constexpr int kCharacterGapUnits = 3;
// A space adds this to the character gap before it: 3 + 4 = 7 units.
inline constexpr int kWordSpaceUnits = 4;
// What '~' adds after the next character.
inline constexpr int kExtraGapUnits = 2;

// One unit at wpm words per minute, in microseconds (rounded).
constexpr int64_t UnitMicros(int wpm) { return (1'200'000 + wpm / 2) / wpm; }

// ESC 7's weighting, -50..50 (0 unweighted), as the WinKeyer weight it
// stands for (20..80, 50 nominal): cwdaemon hands libcw 50 + 0.6 * value,
// cut to a whole number, a duty cycle in percent as a WinKeyer's is.
inline constexpr int kNetMinWeighting = -50;
inline constexpr int kNetMaxWeighting = 50;
constexpr int NetWeight(int weighting) { return (250 + 3 * weighting) / 5; }

// The units of one character, 'X' key down and ' ' key up, without the gap
// after it: the keyer's Morse table (ITU-R M.1677 and its own signs) and
// cwdaemon's prosigns < SK, > BK, ! SN, & AS. "" for a character that has no
// Morse; a space is no character here (see kWordSpaceUnits).
std::string NetPattern(char ch);

}  // namespace zor
