#include "core/command/Protocol.h"

#include "core/keyer/KeyerRecords.h"
#include "core/keyer/Lifecycle.h"
#include "core/command/Numbers.h"
#include "core/keyer/OperatorNotice.h"
#include "core/command/Watcher.h"
#include "core/form/Main.h"
#include "platform/Platform.h"

#include <memory>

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

// The voice look-up whose answer is still wanted: every command taken, and
// every abort, asks anew, so an answer that comes after them is dropped.
uint64_t g_voiceAsked = 0;
uint64_t g_voiceAnswered = 0;

// The records a voice command sets once its file has been looked for.
void TakeVoiceCommand(const std::string& path, int32_t repeat, const std::string& found) {
    KeyerState.PreviousCommand = KeyerState.Command;
    KeyerState.Command = kCmdVoice;
    KeyerState.MessageText = path;
    KeyerState.VoiceFile = found;
    if (KeyerState.VoiceFile.empty()) {
        KeyerState.Command = kCmdAbort;
        TellOperator("Voice file " + KeyerState.MessageText + " not found: nothing sent");
    }
    KeyerState.RepeatInterval = repeat;
}

// Looks for the file; the records are set when the answer comes. Returns
// whether it came at once (then the caller dispatches, as for any command);
// a later answer dispatches the command itself, the transmission running
// meanwhile keying on.
bool AskVoiceCommand(std::string text) {
    const std::string path = ReadTextField(text);
    const int32_t repeat = ReadField('}', text, 0, 19, 0);
    const uint64_t asked = g_voiceAsked;
    const auto later = std::make_shared<bool>(false);
    Os().files->FindVoiceFile(path, [asked, later, path, repeat](const std::string& found) {
        if (asked != g_voiceAsked || FormMain == nullptr || FormMain->Exited()) return;
        g_voiceAnswered = asked;
        TakeVoiceCommand(path, repeat, found);
        if (*later) DispatchCommand(ParsedCommand{static_cast<KeyerCommand>(KeyerState.Command)});
    });
    if (g_voiceAnswered == asked) return true;
    *later = true;
    return false;
}

}  // namespace

void DropVoiceLookUp() { ++g_voiceAsked; }

bool IsAbortCommand(const std::string& command) {
    std::string text;
    int32_t number = 0;
    return ReadHead(command, text, number) && number == kCmdAbort;
}

std::optional<ParsedCommand> ParseCommand(const std::string& command) {
    std::string text;
    int32_t number = 0;
    if (!ReadHead(command, text, number)) return std::nullopt;
    DropVoiceLookUp();  // this command is the newer one
    if (number == kCmdVoice) {
        if (!AskVoiceCommand(text)) return std::nullopt;
        // Voice, or an abort when the file was not found.
        return ParsedCommand{static_cast<KeyerCommand>(KeyerState.Command)};
    }
    KeyerState.PreviousCommand = KeyerState.Command;
    KeyerState.Command = number;
    if (!IsKnownCommand(KeyerState.Command)) {
        KeyerState.Command = kCmdConfigure;
        return ParsedCommand{kCmdConfigure};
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
        case kCmdSpeed:
            KeyerState.CwSpeed = ReadField('}', text, 20, 200, 100);
            break;
        default:
            break;
    }
    return ParsedCommand{static_cast<KeyerCommand>(KeyerState.Command)};
}

}  // namespace zor
