// zor-sim's script: one outside event per line, "MS EVENT ARGS".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zor {

struct ScriptEvent {
    enum class Kind { Clip, OldClip, Click, Close, Cts, ErrorOn, ErrorOff, Mixer, Move, Udp, Wk };
    int64_t time = 0;
    Kind kind = Kind::Clip;
    std::string text;    // clip text (UTF-8, verbatim), the button clicked, a datagram's or the WinKeyer host's bytes
    uint32_t value = 0;  // mixer volume
    int x = 0, y = 0;    // move
};

struct ScriptError {
    int line = 0;
    std::string reason;
};

// Parses the whole script before anything runs. Blank lines and lines
// starting with # are skipped.
bool ParseScript(const std::string& script, std::vector<ScriptEvent>& events, ScriptError& error);

}  // namespace zor
