#include "core/command/Protocol.h"

#include "core/keyer/KeyerRecords.h"
#include "core/keyer/Lifecycle.h"
#include "core/command/Numbers.h"
#include "core/keyer/OperatorNotice.h"
#include "core/transmit/VoicePath.h"

namespace zor {

namespace {

// The text before the next ";" (at most 80 bytes kept), consuming it and its
// ";". Without a ";" the text is empty and nothing is consumed.
std::string ReadTextField(std::string& text) {
    const auto p = text.find(';');
    if (p == std::string::npos) return {};
    std::string field = text.substr(0, p < kMessageTextMax ? p : kMessageTextMax);
    text.erase(0, p + 1);
    return field;
}

bool IsKnownCommand(int32_t command) {
    switch (command) {
        case kCmdConfigure: case kCmdCw: case kCmdVoice: case kCmdSpeed:
        case kCmdPtt: case kCmdAbort: case kCmdExit:
            return true;
        default:
            return false;
    }
}

// The command character's number, consuming the text up to its fields;
// false when the first field is not 1 (text then as it was left).
bool ReadHead(const std::string& command, std::string& text, int32_t& number) {
    text = command.size() > kCommandPrefix.size() ? command.substr(kCommandPrefix.size()) : "";
    if (ReadField(';', text, 0, 1, 0) != 1) return false;
    // Nothing after the first field's ";" reads as a command that is no digit.
    number = text.empty() ? -1 : static_cast<unsigned char>(text[0]) - '0';
    text.erase(0, text.size() < 2 ? text.size() : 2);  // command character and separator
    return true;
}

}  // namespace

bool IsAbortCommand(const std::string& command) {
    std::string text;
    int32_t number = 0;
    return ReadHead(command, text, number) && number == kCmdAbort;
}

int ParseCommand(const std::string& command) {
    std::string text;
    int32_t number = 0;
    if (!ReadHead(command, text, number)) return 0;
    KeyerState.PreviousCommand = KeyerState.Command;
    KeyerState.Command = number;
    if (!IsKnownCommand(KeyerState.Command)) {
        KeyerState.Command = kCmdConfigure;
        return 1;
    }
    switch (KeyerState.Command) {
        case kCmdConfigure: {
            const int32_t oldMode = KeyerSettings.InterfaceMode;
            const uint32_t oldBase = KeyerState.PortBase;
            KeyerSettings.TXDelayOn = ReadField(';', text, 1, 1000, 250);
            KeyerSettings.TXDelayOff = ReadField(';', text, 1, 1000, 250);
            KeyerSettings.InterfaceMode = ReadField(';', text, 0, 4, 0);
            KeyerSettings.InterfaceAddress = ReadField('}', text, 0, 4, 0);
            ReselectInterface(oldMode, oldBase);
            break;
        }
        case kCmdCw:
            KeyerState.MessageText = ReadTextField(text);
            KeyerState.CwSpeed = ReadField(';', text, 20, 200, 100);
            KeyerState.RepeatInterval = ReadField('}', text, 0, 19, 0);
            break;
        case kCmdVoice:
            KeyerState.MessageText = ReadTextField(text);
            KeyerState.VoiceFile = ResolveVoicePath(KeyerState.MessageText);
            if (KeyerState.VoiceFile.empty()) {
                KeyerState.Command = kCmdAbort;
                TellOperator("Voice file " + KeyerState.MessageText + " not found: nothing sent");
            }
            KeyerState.RepeatInterval = ReadField('}', text, 0, 19, 0);
            break;
        case kCmdSpeed:
            KeyerState.CwSpeed = ReadField('}', text, 20, 200, 100);
            break;
        default:
            break;
    }
    return 1;
}

}  // namespace zor
