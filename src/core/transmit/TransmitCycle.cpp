#include "core/transmit/TransmitCycle.h"

#include <string>

#include "core/form/Main.h"
#include "core/form/StatusDisplay.h"
#include "core/keyer/KeyerRecords.h"
#include "core/radio/Lines.h"
#include "core/text/Text.h"
#include "platform/Platform.h"

namespace zor {

namespace {

// The processors are kept quick to wake while the key's edges are timed:
// from the cycle's start to PTT off, never through a loop pause.
void HoldWakeLatency(bool held) {
    if (WakeLatency* latency = Os().wakeLatency) latency->Hold(held);
}

void SetPttLine(bool on) { SetPtt(CurrentMode(), on ? 1 : 0, KeyerState.PortBase); }

void ClearDelayLabels() {
    FormMain->Label_PTTOn.SetCaption("-");
    FormMain->Label_Duration.SetCaption("-");
    FormMain->Label_PTTOff.SetCaption("-");
}

// Display back to receive, idle.
void EndCycle() {
    HoldWakeLatency(false);
    SetStatusDisplay(kStatusReceive);
    KeyerState.SequenceState = kSeqIdle;
}

}  // namespace

bool CycleIdle() { return KeyerState.SequenceState == kSeqIdle; }

void CycleBegin(const CycleShape& shape, bool pttUp) {
    KeyerState.DetailTickCount = 0;
    HoldWakeLatency(true);
    SetLamp(1, clRed);
    KeyerState.SequenceState = kSeqOnDelay;
    FormMain->LabelStatus.SetColor(clRed);
    SetStatusDisplay(shape.status);
    FormMain->Label_PTTOn.SetCaption(MsCaption(shape.leadMs));
    if (!shape.raisesPtt) return;
    if (!pttUp) SetPttLine(true);
    SetLamp(2, clRed);
}

void CycleLeadOver(const CycleShape& shape, MessageSource& source) {
    SetLamp(3, clRed);
    KeyerState.SequenceState = kSeqMessage;
    if (!source.HasMessage()) {
        // Nothing to send (a configuration command replaced the message
        // during the lead): the cycle ends here rather than leave PTT on
        // with nothing left to drop it.
        CycleAbandon(shape.raisesPtt);
        return;
    }
    SetLamp(4, clRed);
    source.StartMessage();
    SetLamp(5, clRed);
}

void CycleMessageOver() {
    SetLamp(6, clRed);
    KeyerState.SequenceState = kSeqOffDelay;
}

void CycleTailCut() {
    SetLamp(6, clWhite);
    KeyerState.SequenceState = kSeqMessage;
}

bool CycleTailOver(const CycleShape& shape, MessageSource& source) {
    source.Silence();
    if (shape.raisesPtt) SetPttLine(false);
    HoldWakeLatency(false);
    SetLamp(7, clRed);
    ClearDelayLabels();
    bool again = false;
    if (shape.repeats) {
        KeyerState.RepeatCount += 1;
        again = shape.repeatIntervalS > 0 && KeyerState.RepeatCount < kMaxTransmissions;
    }
    if (again) {
        KeyerState.SequenceState = kSeqStart;
        SetStatusDisplay(kStatusLoop);
        const std::string seconds = std::to_string(shape.repeatIntervalS);
        FormMain->Label_Duration.SetCaption("(" + seconds + ")");
    } else {
        EndCycle();
    }
    SetAllLamps(clWhite);
    return again;
}

void CycleAbandon(bool dropPtt) {
    if (dropPtt) SetPttLine(false);
    ClearDelayLabels();
    EndCycle();
    SetAllLamps(clWhite);
}

void CycleDue() { KeyerState.SequenceState = kSeqStart; }

void CycleHold() {
    SetStatusDisplay(kStatusPtt);
    KeyerState.SequenceState = kSeqStart;
    SetPttLine(true);
}

void CycleBackToHold() {
    HoldWakeLatency(false);
    ClearDelayLabels();
    KeyerState.SequenceState = kSeqStart;
    SetStatusDisplay(kStatusPtt);
    SetAllLamps(clWhite);
}

void CycleHoldOver() {
    SetPttLine(false);
    EndCycle();
}

void CycleDropPtt(PortMode mode, uint32_t base) { SetPtt(mode, 0, base); }

void CycleStopped() {
    HoldWakeLatency(false);
    KeyerState.SequenceState = kSeqIdle;
}

void CycleAborted(PortMode mode, uint32_t base) {
    SetPtt(mode, 0, base);
    EndCycle();
    SetAllLamps(clWhite);
}

void CycleKey(bool raisesPtt, bool down) {
    if (raisesPtt)
        SetKey(CurrentMode(), down ? 1 : 0, KeyerState.PortBase);
    else
        SetKeyAlone(CurrentMode(), down ? 1 : 0, KeyerState.PortBase);
}

void CycleKeyAloneAborted(PortMode mode, uint32_t base, bool keyDown) {
    if (keyDown) SetKeyAlone(mode, 0, base);
    CycleStopped();
}

}  // namespace zor
