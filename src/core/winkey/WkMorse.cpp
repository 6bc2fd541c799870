#include "core/winkey/WkMorse.h"

#include "core/transmit/Morse.h"

namespace zor {

namespace {

struct Sign {
    char ch;
    const char* marks;
};
constexpr Sign kWkSigns[] = {
    {'<', ".-.-."}, {'>', "...-.-"}, {'[', ".-..."}, {']', "-.--."},
    {'$', "...-..-"}, {';', "-.-.-."}, {'\\', "-..-."},
};

}  // namespace

std::string WkMarks(char ch) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    for (const Sign& s : kWkSigns)
        if (s.ch == ch) return s.marks;
    if (ch == ' ' || ch == '_' || ch == '|') return {};
    // The keyer's table in units: "X" a dot, "XXX" a dash, ' ' between.
    std::string marks;
    int run = 0;
    for (const char u : MorsePattern(ch)) {
        if (u == 'X') {
            ++run;
            continue;
        }
        if (run > 0) marks += run == 1 ? '.' : '-';
        run = 0;
    }
    if (run > 0) marks += run == 1 ? '.' : '-';
    return marks;
}

}  // namespace zor
