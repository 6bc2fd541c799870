// What a text request of cwdaemon's protocol queues.
//
// Inside the text: '+' and '-' raise and lower the speed by 2 wpm from that
// point on (kept for later texts, within 4..60); '~' adds two units of
// space after the next character; '^' ends the text and asks for it to be
// echoed back once sent; a NUL ends it too. Characters without Morse are
// skipped; lower case is sent as upper case; '*' is AR.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/network/NetQueue.h"

namespace zor {

struct NetText {
    std::vector<NetItem> characters;
    bool echo = false;
    std::string echoText;  // the text before '^', as it came
};

// wpm is the network speed before the text; it leaves as the speed after it.
NetText ParseNetText(std::string_view text, int& wpm);

}  // namespace zor
