// The signs a WinKeyer host's text stands for: the keyer's Morse table and
// the WinKeyer's own prosign characters (< AR, > SK, [ AS, ] KN). Lower
// case is sent as upper case.
#pragma once

#include <string>

namespace zor {

// '.' and '-' for each mark of ch; "" for a character with no Morse form
// (a space and '|' are gaps, not signs).
std::string WkMarks(char ch);

}  // namespace zor
