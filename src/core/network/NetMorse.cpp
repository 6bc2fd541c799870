#include "core/network/NetMorse.h"

#include "core/transmit/Morse.h"

namespace zor {

namespace {

// cwdaemon's prosigns, beyond what the keyer's own table has.
struct Prosign {
    char ch;
    const char* units;
};
constexpr Prosign kProsigns[] = {
    {'<', "X X X XXX X XXX"},      // SK ...-.-
    {'>', "XXX X X X XXX X XXX"},  // BK -...-.-
    {'!', "X X X XXX X"},          // SN ...-.
    {'&', "X XXX X X X"},          // AS .-...
};

}  // namespace

std::string NetPattern(char ch) {
    for (const Prosign& p : kProsigns)
        if (p.ch == ch) return p.units;
    // The clipboard path sends "_" as a space; here only a space is one.
    if (ch == ' ' || ch == '_') return {};
    return std::string(MorsePattern(ch));
}

}  // namespace zor
