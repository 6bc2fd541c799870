// One datagram of cwdaemon's protocol as a request: text to send in Morse, or
// ESC (27) and a one-byte code with its argument.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Platform.h"

namespace zor {

inline constexpr char kEsc = 27;

struct NetRequest {
    enum class Kind { kNone, kText, kEscape };
    Kind kind = Kind::kNone;
    char code = 0;         // kEscape: the byte after ESC
    std::string argument;  // kEscape: what follows the code; kText: the text
};

// At most kDatagramMax bytes are taken, up to the first NUL (the request is
// a C string, as cwdaemon reads it), then every trailing CR and LF is
// dropped. An empty datagram, or a lone ESC, is kNone.
NetRequest ParseDatagram(std::string_view bytes);

// A whole decimal integer with an optional sign, read as cwdaemon reads it
// (strtol): leading white space skipped, the first NUL ends it ("12", "-3",
// " 36", "36\0\x7f"); false for anything else (empty, "12a", "12 ", a
// number past the 32-bit range).
bool ParseWholeNumber(std::string_view text, long& value);

}  // namespace zor
