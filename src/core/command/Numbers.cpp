#include "core/command/Numbers.h"

#include <limits>

namespace zor {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The leading number of text. Sets `overflow` for a number past the 32-bit
// signed range, which then lies outside every range a caller checks.
int64_t LeadingNumber(std::string_view text, bool& overflow) {
    overflow = false;
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    const auto rest = text.substr(i);
    int base = 10;
    if (rest.starts_with("$") || rest.starts_with("x") || rest.starts_with("X")) {
        base = 16, i += 1;
    } else if (rest.starts_with("0x") || rest.starts_with("0X")) {
        base = 16, i += 2;
    }
    bool negative = false;
    if (base == 10 && i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = base == 16 ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0) break;
        value = value * base + digit;
        if (value > std::numeric_limits<int32_t>::max() + int64_t{1}) overflow = true;
        if (overflow) value = std::numeric_limits<int32_t>::max() + int64_t{1};
    }
    // A minus sign counts only when the whole text was a number.
    if (negative && i == text.size()) value = -value;
    if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) overflow = true;
    return value;
}

}  // namespace

int32_t ReadNumber(std::string_view text, int32_t min, int32_t max, int32_t def) {
    bool overflow = false;
    const int64_t v = LeadingNumber(text, overflow);
    if (overflow || v < min || v > max) return def;
    return static_cast<int32_t>(v);
}

bool NumberInRange(std::string_view text, int32_t min, int32_t max) {
    bool overflow = false;
    const int64_t v = LeadingNumber(text, overflow);
    return !overflow && v >= min && v <= max;
}

int32_t ReadField(char delimiter, std::string& text, int32_t min, int32_t max, int32_t def) {
    const auto p = text.find(delimiter);
    if (p == std::string::npos) return ReadNumber("", min, max, def);
    const int32_t result = ReadNumber(std::string_view(text).substr(0, p), min, max, def);
    text.erase(0, p + 1);
    return result;
}

}  // namespace zor
