// Morse text to key units: 'X' one unit key down, ' ' one unit key up.
#pragma once

#include <string>
#include <string_view>

namespace zor {

// The pattern of one character after ASCII upper-casing; "" for a character
// with no Morse form.
std::string_view MorsePattern(char ch);
// Sets ElementString and ElementCount from messageText.
void BuildElementString(std::string_view messageText);

}  // namespace zor
