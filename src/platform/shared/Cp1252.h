// The keyer keeps text in 8 bits, Windows-1252, as the loggers that drive it
// do. Clipboard text arrives as UTF-8 and goes back to UTF-8 for display.
#pragma once

#include <string>
#include <string_view>

namespace zor {

// A character Windows-1252 lacks, or a malformed UTF-8 sequence, becomes "?".
std::string Utf8ToCp1252(std::string_view utf8);
std::string Cp1252ToUtf8(std::string_view text);

}  // namespace zor
