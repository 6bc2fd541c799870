// The one-line commands a logger puts on the clipboard, parsed straight into
// the keyer's records: {$QuorinZOR;1;C;fields...}
#pragma once

#include <string>
#include <string_view>

namespace zor {

inline constexpr std::string_view kCommandPrefix = "{$QuorinZOR;";

enum KeyerCommand : int32_t {
    kCmdConfigure = 0,
    kCmdCw = 1,
    kCmdVoice = 2,
    kCmdSpeed = 3,
    kCmdPtt = 4,
    kCmdAbort = 8,
    kCmdExit = 9,
};

// text starts with the prefix. Returns 1 when the first field reads 1 (the
// command was taken, even if it turned into 0 or 8), else 0 and nothing changed.
int ParseCommand(const std::string& text);

}  // namespace zor
