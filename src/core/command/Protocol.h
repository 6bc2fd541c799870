// The one-line commands a logger puts on the clipboard, parsed straight into
// the keyer's records: {$QuorinZOR;1;C;fields...}
#pragma once

#include <string>
#include <string_view>

#include "core/keyer/KeyerRecords.h"

namespace zor {

inline constexpr std::string_view kCommandPrefix = "{$QuorinZOR;";

// text starts with the prefix. Returns 1 when the first field reads 1 (the
// command was taken, even if it turned into 0 or 8), else 0 and nothing changed.
int ParseCommand(const std::string& text);
// text starts with the prefix: whether ParseCommand would take it as an abort.
bool IsAbortCommand(const std::string& text);

}  // namespace zor
