// The one-line commands a logger puts on the clipboard, parsed straight into
// the keyer's records: {$QuorinZOR;1;C;fields...}
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/keyer/KeyerRecords.h"

namespace zor {

inline constexpr std::string_view kCommandPrefix = "{$QuorinZOR;";

// A command as taken: its fields are in the records, and what the dispatch
// carries out is here.
struct ParsedCommand {
    KeyerCommand command = kCmdConfigure;  // a number no command has reads as 0
};

// text starts with the prefix. Sets the records and returns the command when
// the first field reads 1 (the command was taken, even if it turned into 0 or
// 8), else nothing, and nothing changed. A voice command's file is looked for
// first (Files::FindVoiceFile): when the answer does not come at once, nothing
// now, and the answer sets the records and dispatches the command itself,
// unless a newer command or an abort came first.
std::optional<ParsedCommand> ParseCommand(const std::string& text);
// text starts with the prefix: whether ParseCommand would take it as an abort.
bool IsAbortCommand(const std::string& text);

// A voice command still looking for its file is not carried out.
void DropVoiceLookUp();

}  // namespace zor
