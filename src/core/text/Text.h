// Small text rules the whole keyer shares.
#pragma once

#include <cstdint>
#include <string>

namespace zor {

// Upper-casing touches the ASCII letters a..z only: the rest of Windows-1252
// (accented letters among them) stays as it is.
inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline void UpperCaseAscii(std::string& text) {
    for (char& c : text) c = AsciiUpper(c);
}

// A delay as the details panel shows it: "250 ms".
inline std::string MsCaption(int64_t ms) { return std::to_string(ms) + " ms"; }

}  // namespace zor
