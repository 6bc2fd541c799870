#include "core/transmit/Morse.h"

#include <algorithm>
#include <array>

#include "core/keyer/KeyerRecords.h"
#include "core/text/Text.h"

namespace zor {

namespace {

// Dots and dashes as in ITU-R M.1677, with the keyer's own '*' (the cross
// sign AR, end of message) and '@' (the wait sign AS).
constexpr std::pair<char, const char*> kCode[] = {
    {'A', ".-"},     {'B', "-..."},   {'C', "-.-."},   {'D', "-.."},    {'E', "."},      {'F', "..-."},
    {'G', "--."},    {'H', "...."},   {'I', ".."},     {'J', ".---"},   {'K', "-.-"},    {'L', ".-.."},
    {'M', "--"},     {'N', "-."},     {'O', "---"},    {'P', ".--."},   {'Q', "--.-"},   {'R', ".-."},
    {'S', "..."},    {'T', "-"},      {'U', "..-"},    {'V', "...-"},   {'W', ".--"},    {'X', "-..-"},
    {'Y', "-.--"},   {'Z', "--.."},   {'1', ".----"},  {'2', "..---"},  {'3', "...--"},  {'4', "....-"},
    {'5', "....."},  {'6', "-...."},  {'7', "--..."},  {'8', "---.."},  {'9', "----."},  {'0', "-----"},
    {'/', "-..-."},  {'=', "-...-"},  {'?', "..--.."}, {'*', ".-.-."},  {'@', ".-..."},  {'.', ".-.-.-"},
    {',', "--..--"}, {':', "---..."}, {'\'', ".----."}, {'-', "-....-"}, {'(', "-.--."}, {')', "-.--.-"},
    {'"', ".-..-."}, {'+', ".-.-."},
};

// Units for each byte, built once: dot "X", dash "XXX", one ' ' between elements.
const std::array<std::string, 256>& Patterns() {
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> t;
        for (const auto& [ch, code] : kCode) {
            std::string units;
            for (const char* e = code; *e != '\0'; ++e) {
                if (!units.empty()) units += ' ';
                units += *e == '.' ? "X" : "XXX";
            }
            t[static_cast<unsigned char>(ch)] = units;
        }
        t[' '] = "   ";
        t['_'] = "   ";
        return t;
    }();
    return table;
}

}  // namespace

std::string_view MorsePattern(char ch) {
    return Patterns()[static_cast<unsigned char>(AsciiUpper(ch))];
}

void BuildElementString(std::string_view messageText) {
    std::string& units = KeyerState.ElementString;
    units.clear();
    // Whatever would go past the store's 255 units is dropped.
    const auto append = [&](std::string_view more) {
        units.append(more.substr(0, std::min(more.size(), kElementStore - units.size())));
    };
    for (std::size_t i = 0; i < messageText.size() && i < kMessageTextMax && messageText[i] != '\0'; ++i) {
        append(MorsePattern(messageText[i]));
        append("   ");  // the gap between characters
    }
    // The last character needs no gap after it.
    units.resize(units.size() >= 3 ? units.size() - 3 : 0);
    KeyerState.ElementCount = static_cast<int32_t>(units.size());
}

}  // namespace zor
