#include "core/keyer/Lifecycle.h"

#include <string>

#include "core/keyer/KeyerRecords.h"
#include "core/keyer/OperatorNotice.h"
#include "core/command/Protocol.h"
#include "platform/Platform.h"
#include "core/radio/Lines.h"
#include "core/settings/SettingsFile.h"
#include "core/transmit/TransmitCycle.h"
#include "core/transmit/Voice.h"
#include "core/form/Main.h"
#include "core/network/PeerAllow.h"
#include "core/text/Text.h"

namespace zor {

namespace {

// A second of 50 ms scan ticks between attempts to open a port out of use.
constexpr int kReopenTicks = 20;
int g_ticksSinceAttempt = 0;

// "COM2 /dev/ttyUSB0" of "COM2 /dev/ttyUSB0: No such file or directory".
std::string PortOf(const std::string& problem) { return problem.substr(0, problem.find(": ")); }

// Modes 1, 2 and 4 mean a port; an InterfaceAddress outside their table
// gives none, and nothing would be keyed without a word.
void TellOfNoPort(const char* origin) {
    const PortMode mode = CurrentMode();
    if (KeyerState.PortBase != 0 || mode == PortMode::kNone) return;
    TellOperator(std::string(origin) + ": InterfaceAddress reads as " + std::to_string(KeyerSettings.InterfaceAddress) +
                 ", no " + (mode == PortMode::kSerial ? "COM" : "LPT") + " port: none is keyed");
}

void AbortOn(PortMode mode, uint32_t base, bool linesUp);

void TryPortAgain() {
    const std::string before = PortProblem();
    const std::string problem = SelectInterface(CurrentMode(), KeyerState.PortBase);
    if (!problem.empty()) {
        // Told once; again only when the reason changes (the adapter back,
        // but the user not allowed to open it).
        if (problem != before) TellOperator(problem);
        return;
    }
    TellOperator(PortOf(before) + ": open again, lines at rest");
    // A transmission under way ends, but not on this port: its rig never
    // heard the PTT of before, so it gets neither the key lifted with PTT
    // up nor the off-delay, only the lines at rest.
    if (KeyerState.SequenceState != kSeqIdle)
        AbortOn(CurrentMode(), KeyerState.PortBase, false);
    else
        SetPtt(CurrentMode(), 0, KeyerState.PortBase);
}

// AbortTransmission on the lines of the given interface. linesUp: the port
// carried the transmission, so the key is lifted first and the off-delay
// waited before PTT drops.
void AbortOn(PortMode mode, uint32_t base, bool linesUp) {
    SetLamp(0, clRed);
    FormMain->TimerCWString.SetEnabled(false);
    FormMain->TimerSeqCtrl.SetEnabled(false);
    FormMain->Network.Aborted(mode, base);
    FormMain->WinKeyer.Aborted(mode, base);
    StopSound();
    if (linesUp && KeyerState.SequenceState > kSeqStart) {
        SetKey(mode, 0, base);
        Os().wait->Sleep(static_cast<uint32_t>(KeyerSettings.TXDelayOff));
    }
    CycleAborted(mode, base);
}

}  // namespace

void GiveBuiltInValues() {
    KeyerSettings.TXDelayOn = 250;
    KeyerSettings.TXDelayOff = 250;
    KeyerSettings.InterfaceMode = 1;
    KeyerSettings.InterfaceAddress = 2;
    KeyerState.PortBase = 0;
    KeyerSettings.PTTDetect = 0;
    KeyerState.VolumeReference = 32768;
    KeyerSettings.WaveVolume = 32768;
    KeyerSettings.ShowDetails = 0;
    KeyerSettings.UdpPort = 6789;
    KeyerSettings.UdpAddress = "127.0.0.1";
    KeyerSettings.UdpAllow = kLoopbackOnly;
    KeyerSettings.UdpLead = 50;
    KeyerSettings.SoundDevice.clear();
    KeyerSettings.WinKeyer = "on";
    KeyerState.MessageText.clear();
    KeyerState.RepeatInterval = 0;
    KeyerState.CwSpeed = 100;
}

void SelectPortFromSettings(const char* origin) {
    KeyerState.PortBase = PortBaseAddress(CurrentMode(), KeyerSettings.InterfaceAddress);
    const std::string failure = SelectInterface(CurrentMode(), KeyerState.PortBase);
    g_ticksSinceAttempt = 0;
    if (!failure.empty())
        TellOperator(failure);
    else
        TellOfNoPort(origin);
}

void CheckDevices() {
    const std::string playback = Os().sound->TakePlaybackFailure();
    if (!playback.empty()) TellOperator(playback);
    FormMain->WinKeyer.CheckLine();
    if (!PortOutOfUse()) {
        g_ticksSinceAttempt = 0;
        return;
    }
    if (++g_ticksSinceAttempt < kReopenTicks) return;
    g_ticksSinceAttempt = 0;
    TryPortAgain();
}

void StartUp() {
    KeyerState.SavedVolume = Os().volume->Get();
    GiveBuiltInValues();
    LoadSettings();
    Os().sound->SetDevice(KeyerSettings.SoundDevice);
    FormMain->SetBounds(FormMain->Left(), FormMain->Top(), kOuterWidth,
                        KeyerSettings.ShowDetails == 1 ? kOuterHeightDetails : kOuterHeightCompact);
    FormMain->Label_PTTOn.SetCaption(MsCaption(KeyerSettings.TXDelayOn));
    FormMain->Label_PTTOff.SetCaption(MsCaption(KeyerSettings.TXDelayOff));
    SelectPortFromSettings("ZOR.INI");
    FormMain->Network.Listen();
    FormMain->WinKeyer.Open();
    // SequenceState is still 0 here, so this drops PTT at once without a pause.
    AbortTransmission();
    KeyerState.Command = kCmdNone;
    CycleStopped();
    FormMain->TimerScanFrequency.SetEnabled(true);
}

void ExitKeyer() {
    if (FormMain->Exited()) return;
    FormMain->MarkExited();
    Os().volume->Set(KeyerState.SavedVolume);
    FormMain->TimerScanFrequency.SetEnabled(false);
    AbortTransmission();
    FormMain->WinKeyer.Close();
    // A settings failure has shown its box by now; the program ends anyway.
    SaveSettings();
    Os().application->Quit();
}

void AbortTransmission() {
    DropVoiceLookUp();
    AbortOn(CurrentMode(), KeyerState.PortBase, true);
}

void ReselectInterface(int32_t oldMode, uint32_t oldBase) {
    const uint32_t newBase = PortBaseAddress(CurrentMode(), KeyerSettings.InterfaceAddress);
    if (KeyerSettings.InterfaceMode != oldMode || newBase != oldBase) {
        // A transmission under way is aborted on the old port. Carried on, the
        // CW clock's next write would bring the new port's PTT up together with
        // its key, without the on-delay, and hot-switch that rig's relays.
        if (KeyerState.SequenceState != kSeqIdle)
            AbortOn(ModeOf(oldMode), oldBase, true);
        else
            SetPtt(ModeOf(oldMode), 0, oldBase);
    }
    SelectPortFromSettings("Command");
}

}  // namespace zor
