#include "sim/Script.h"

#include <charconv>
#include <sstream>

#include "platform/virtual/NetBytes.h"

namespace zor {

namespace {

bool ParseInt64(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool ParseInt(const std::string& text, int& value) {
    int64_t v = 0;
    if (!ParseInt64(text, v) || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

bool ParseVolume(const std::string& text, uint32_t& value) {
    if (text.size() != 10 || (text.compare(0, 2, "0x") != 0 && text.compare(0, 2, "0X") != 0)) return false;
    auto [end, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

bool ParseLine(const std::string& line, ScriptEvent& event, std::string& reason) {
    const auto space = line.find(' ');
    if (space == std::string::npos) {
        reason = "expected \"MS EVENT\"";
        return false;
    }
    if (!ParseInt64(line.substr(0, space), event.time) || event.time < 0) {
        reason = "time is not a whole number of milliseconds";
        return false;
    }
    const std::string rest = line.substr(space + 1);
    const auto nameEnd = rest.find(' ');
    const std::string name = rest.substr(0, nameEnd);
    const std::string args = nameEnd == std::string::npos ? std::string() : rest.substr(nameEnd + 1);
    const auto words = Words(args);
    if (name == "clip" || name == "oldclip") {
        if (nameEnd == std::string::npos) {
            reason = name + " needs a text";
            return false;
        }
        if (name == "oldclip" && event.time != 0) {
            reason = "oldclip is what the clipboard held before the start: its time is 0";
            return false;
        }
        event.kind = name == "clip" ? ScriptEvent::Kind::Clip : ScriptEvent::Kind::OldClip;
        event.text = args;  // verbatim, spaces included
        return true;
    }
    if (name == "click") {
        static const char* kButtons[] = {"Abort", "Exit", "PTT", "Key", "Clear"};
        for (const char* b : kButtons)
            if (words.size() == 1 && words[0] == b) {
                event.kind = ScriptEvent::Kind::Click;
                event.text = b;
                return true;
            }
        reason = "click needs one of Abort, Exit, PTT, Key, Clear";
        return false;
    }
    if (name == "close" || name == "cts") {
        if (!words.empty()) {
            reason = name + " takes no arguments";
            return false;
        }
        event.kind = name == "close" ? ScriptEvent::Kind::Close : ScriptEvent::Kind::Cts;
        return true;
    }
    if (name == "error") {
        if (words.size() == 1 && (words[0] == "on" || words[0] == "off")) {
            event.kind = words[0] == "on" ? ScriptEvent::Kind::ErrorOn : ScriptEvent::Kind::ErrorOff;
            return true;
        }
        reason = "error needs on or off";
        return false;
    }
    if (name == "mixer") {
        if (words.size() == 1 && ParseVolume(words[0], event.value)) {
            event.kind = ScriptEvent::Kind::Mixer;
            return true;
        }
        reason = "mixer needs a volume 0xVVVVVVVV";
        return false;
    }
    if (name == "move") {
        if (words.size() == 2 && ParseInt(words[0], event.x) && ParseInt(words[1], event.y)) {
            event.kind = ScriptEvent::Kind::Move;
            return true;
        }
        reason = "move needs X and Y";
        return false;
    }
    if (name == "udp" || name == "wk") {
        // The bytes after one space, with their escapes; none at all is an
        // empty datagram (for the WinKeyer line: nothing written).
        event.kind = name == "udp" ? ScriptEvent::Kind::Udp : ScriptEvent::Kind::Wk;
        if (nameEnd == std::string::npos) return true;
        std::string why;
        if (UnescapeNetBytes(args, event.text, why)) return true;
        reason = name + ": " + why;
        return false;
    }
    reason = "unknown event \"" + name + "\"";
    return false;
}

}  // namespace

bool ParseScript(const std::string& script, std::vector<ScriptEvent>& events, ScriptError& error) {
    events.clear();
    std::istringstream in(script);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
        ScriptEvent event;
        std::string reason;
        if (!ParseLine(line, event, reason)) {
            error = {number, reason};
            return false;
        }
        events.push_back(std::move(event));
    }
    return true;
}

}  // namespace zor
