#include "core/transmit/Sequencer.h"

#include <string>

#include "core/keyer/KeyerRecords.h"
#include "core/radio/Lines.h"
#include "core/transmit/CwClock.h"
#include "core/transmit/Voice.h"
#include "core/form/Main.h"
#include "core/form/StatusDisplay.h"
#include "core/text/Text.h"

namespace zor {

namespace {

void ClearDelayLabels() {
    FormMain->Label_PTTOn.SetCaption("-");
    FormMain->Label_Duration.SetCaption("-");
    FormMain->Label_PTTOff.SetCaption("-");
}

// The cycle is over: PTT down, display back to receive, idle.
void EndCycle() {
    FormMain->TimerSeqCtrl.SetEnabled(false);
    SetStatusDisplay(kStatusReceive);
    KeyerState.SequenceState = kSeqIdle;
    FormMain->TimerSeqCtrl.SetInterval(1);
}

void StateStart() {
    if (KeyerState.Command != kCmdCw && KeyerState.Command != kCmdVoice) {
        // A configuration command replaced the message during a loop pause:
        // there is nothing to send, so PTT is never raised for it.
        FormMain->TimerSeqCtrl.SetEnabled(false);
        ClearDelayLabels();
        EndCycle();
        SetAllLamps(clWhite);
        return;
    }
    FormMain->TimerSeqCtrl.SetEnabled(false);
    KeyerState.DetailTickCount = 0;
    SetLamp(1, clRed);
    KeyerState.SequenceState = kSeqOnDelay;
    FormMain->LabelStatus.SetColor(clRed);
    SetStatusDisplay(KeyerState.Command);
    FormMain->TimerSeqCtrl.SetInterval(KeyerSettings.TXDelayOn);
    FormMain->Label_PTTOn.SetCaption(MsCaption(KeyerSettings.TXDelayOn));
    SetPtt(KeyerSettings.InterfaceMode, 1, KeyerState.PortBase);
    SetLamp(2, clRed);
    FormMain->TimerSeqCtrl.SetEnabled(true);
}

void StateOnDelayOver() {
    FormMain->TimerSeqCtrl.SetEnabled(false);
    SetLamp(3, clRed);
    KeyerState.SequenceState = kSeqMessage;
    if (KeyerState.Command == kCmdCw) {
        SetLamp(4, clRed);
        KeyerState.ElementIndex = 0;
        FormMain->TimerCWString.SetEnabled(true);
        // The first unit goes out now, not one unit later.
        CwClockTick();
        SetLamp(5, clRed);
        return;
    }
    if (KeyerState.Command == kCmdVoice) {
        SetLamp(4, clRed);
        StopSound();
        const int64_t duration = WaveDurationMs(KeyerState.VoiceFile);
        FormMain->TimerSeqCtrl.SetInterval(MessageIntervalMs(duration));
        FormMain->Label_Duration.SetCaption(MsCaption(duration));
        FormMain->Label_PTTOff.SetCaption(MsCaption(KeyerSettings.TXDelayOff));
        PlaySound(KeyerState.VoiceFile);
        SetLamp(5, clRed);
        FormMain->TimerSeqCtrl.SetEnabled(true);
        return;
    }
    // No message to send (a configuration command replaced the CW or voice
    // command during the on-delay): end the cycle here rather than leave PTT
    // on with nothing left to drop it.
    SetPtt(KeyerSettings.InterfaceMode, 0, KeyerState.PortBase);
    ClearDelayLabels();
    EndCycle();
    SetAllLamps(clWhite);
}

void StateMessageOver() {
    SetLamp(6, clRed);
    KeyerState.SequenceState = kSeqOffDelay;
    FormMain->TimerSeqCtrl.SetInterval(KeyerSettings.TXDelayOff);
}

void StateOffDelayOver() {
    // A header may claim less than the file holds: the sound must not go on
    // once PTT is down, where a VOX rig would transmit it.
    StopSound();
    SetPtt(KeyerSettings.InterfaceMode, 0, KeyerState.PortBase);
    SetLamp(7, clRed);
    ClearDelayLabels();
    KeyerState.RepeatCount += 1;
    if (KeyerState.RepeatInterval > 0 && KeyerState.RepeatCount < kMaxTransmissions) {
        KeyerState.SequenceState = kSeqStart;
        SetStatusDisplay(kStatusLoop);
        FormMain->TimerSeqCtrl.SetInterval(static_cast<int64_t>(KeyerState.RepeatInterval) * 1000);
        const std::string seconds = std::to_string(KeyerState.RepeatInterval);
        FormMain->Label_Duration.SetCaption("(" + seconds + ")");
    } else {
        EndCycle();
    }
    SetAllLamps(clWhite);
}

}  // namespace

void StartTransmission() {
    KeyerState.RepeatCount = 0;
    KeyerState.SequenceState = kSeqStart;
    FormMain->TimerSeqCtrl.SetInterval(1);
    FormMain->TimerSeqCtrl.SetEnabled(true);
}

void HoldPtt() {
    FormMain->TimerCWString.SetEnabled(false);
    FormMain->TimerSeqCtrl.SetEnabled(false);
    StopSound();
    SetStatusDisplay(kStatusPtt);
    KeyerState.SequenceState = kSeqStart;
    SetPtt(KeyerSettings.InterfaceMode, 1, KeyerState.PortBase);
}

void SequencerTick() {
    switch (KeyerState.SequenceState) {
        case kSeqStart: StateStart(); break;
        case kSeqOnDelay: StateOnDelayOver(); break;
        case kSeqMessage: StateMessageOver(); break;
        case kSeqOffDelay: StateOffDelayOver(); break;
        default: break;
    }
}

}  // namespace zor
