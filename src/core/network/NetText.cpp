#include "core/network/NetText.h"

#include <algorithm>

#include "core/network/NetMorse.h"
#include "core/text/Text.h"

namespace zor {

NetText ParseNetText(std::string_view text, int& wpm) {
    NetText out;
    bool extraGap = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch == '\0') break;
        switch (ch) {
            case '+':
                wpm = std::min(kNetMaxWpm, wpm + 2);
                continue;
            case '-':
                wpm = std::max(kNetMinWpm, wpm - 2);
                continue;
            case '~':
                extraGap = true;
                continue;
            case '^':
                out.echo = true;
                out.echoText = std::string(text.substr(0, i));
                return out;
            default:
                break;
        }
        ch = AsciiUpper(ch);
        if (ch != ' ' && NetPattern(ch).empty()) continue;
        NetItem item;
        item.ch = ch;
        item.wpm = wpm;
        item.extraGap = extraGap;
        extraGap = false;
        out.characters.push_back(item);
    }
    return out;
}

}  // namespace zor
