#include "core/command/Watcher.h"

#include <cstring>

#include "core/keyer/KeyerRecords.h"
#include "core/keyer/Lifecycle.h"
#include "core/command/Protocol.h"
#include "platform/Platform.h"
#include "core/radio/Lines.h"
#include "core/transmit/CwClock.h"
#include "core/transmit/Morse.h"
#include "core/transmit/Sequencer.h"
#include "core/transmit/Voice.h"
#include "core/settings/SettingsFile.h"
#include "core/form/Main.h"
#include "core/form/StatusDisplay.h"
#include "core/keyer/OperatorNotice.h"
#include "core/text/Text.h"

namespace zor {

namespace {

constexpr std::size_t kCommandStore = 255;

void RefreshDetails() {
    if (KeyerSettings.ShowDetails != 1) return;
    if (KeyerState.DetailTickCount < 0) KeyerState.DetailTickCount = 0;
    KeyerState.DetailTickCount += 1;
    FormMain->Label_T100.SetCaption(std::to_string(KeyerState.DetailTickCount));
    KeyerSettings.WaveVolume = Os().volume->Get();
    FormMain->Label13.SetCaption(std::to_string(KeyerState.VolumeReference & 0xFFFF) + "/" +
                                 std::to_string(KeyerSettings.WaveVolume & 0xFFFF));
}

// What follows the last "\", "/" or ":" of a path.
std::string FileNamePart(const std::string& path) {
    const auto cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool IsCommand(const std::string& text) { return text.compare(0, kCommandPrefix.size(), kCommandPrefix) == 0; }

// A command the clipboard held before the start (a manager's copy after a
// restart, an old copy) is not carried out, and the operator is told.
void TellCommandBeforeStart() {
    if (IsCommand(Os().clipboard->TakeTextBeforeStart()))
        TellOperator("A command on the clipboard from before the start was not carried out");
}

}  // namespace

void DispatchCommand(const ParsedCommand& parsed) {
    switch (parsed.command) {
        case kCmdConfigure:
            SaveSettings();
            break;
        case kCmdCw:
            // The clipboard takes the transmitter over: network and WinKeyer
            // text still queued is dropped (here and for voice and PTT).
            FormMain->Network.Yield();
            FormMain->WinKeyer.Yield();
            UpperCaseAscii(KeyerState.MessageText);
            FormMain->LabelMessage.SetCaption(KeyerState.MessageText);
            // A clock still running from the last message would key over the
            // new cycle; stopping it lifts nothing, the new PTT on does.
            FormMain->TimerCWString.SetEnabled(false);
            BuildElementString(KeyerState.MessageText);
            FormMain->TimerCWString.SetInterval(UnitLengthMs(KeyerState.CwSpeed));
            StartTransmission();
            break;
        case kCmdVoice:
            FormMain->Network.Yield();
            FormMain->WinKeyer.Yield();
            UpperCaseAscii(KeyerState.MessageText);
            FormMain->LabelMessage.SetCaption(FileNamePart(KeyerState.MessageText));
            FormMain->TimerCWString.SetEnabled(false);
            StartTransmission();
            break;
        case kCmdSpeed:
            if (KeyerState.PreviousCommand == kCmdCw) {
                FormMain->TimerCWString.SetInterval(UnitLengthMs(KeyerState.CwSpeed));
                KeyerState.Command = kCmdCw;
            } else {
                KeyerState.Command = KeyerState.PreviousCommand;
            }
            break;
        case kCmdPtt:
            FormMain->Network.Yield();
            FormMain->WinKeyer.Yield();
            HoldPtt();
            FormMain->Network.PttHeld();
            break;
        case kCmdAbort:
            AbortTransmission();
            break;
        case kCmdExit:
            FormMain->ButtonExitClick();
            break;
        default:
            break;
    }
}

void ScanTick() {
    RefreshDetails();
    if (KeyerSettings.PTTDetect == 1 && ReadPttInput(CurrentMode(), KeyerState.PortBase)) {
        // The operator keyed the rig himself (or another program did): stand
        // down, and leave any command waiting until the input is quiet again.
        AbortTransmission();
        return;
    }
    std::string text;
    if (!Os().clipboard->ReadText(text)) return;  // busy or unreadable: next tick
    TellCommandBeforeStart();
    // The keyer's text is a C string at heart: a NUL ends it.
    text.resize(std::strlen(text.c_str()));
    if (text.size() > kCommandStore) text.resize(kCommandStore);
    if (!IsCommand(text)) return;
    // An abort carried out twice is harmless; one missed is not.
    Os().clipboard->Empty(IsAbortCommand(text));
    FormMain->Label_CmdStr.SetCaption(text);
    const std::optional<ParsedCommand> parsed = ParseCommand(text);
    if (!parsed) return;
    DispatchCommand(*parsed);
}

}  // namespace zor
