#include "core/transmit/Sequencer.h"

#include "core/form/Main.h"
#include "core/keyer/KeyerRecords.h"
#include "core/transmit/CwClock.h"
#include "core/transmit/TransmitCycle.h"
#include "core/transmit/Voice.h"
#include "core/text/Text.h"

namespace zor {

namespace {

// The message of the last CW or voice command.
class ClipboardMessage : public MessageSource {
public:
    bool HasMessage() const override { return KeyerState.Command == kCmdCw || KeyerState.Command == kCmdVoice; }

    void StartMessage() override {
        if (KeyerState.Command == kCmdCw) {
            KeyerState.ElementIndex = 0;
            FormMain->TimerCWString.SetEnabled(true);
            // The first unit goes out now, not one unit later. The clock
            // re-arms TimerSeqCtrl with TXDelayOff when the string is used
            // up; the message-over tick then waits TXDelayOff once more.
            CwClockTick();
            return;
        }
        StopSound();
        const int64_t duration = WaveDurationMs(KeyerState.VoiceFile);
        FormMain->TimerSeqCtrl.SetInterval(MessageIntervalMs(duration));
        FormMain->Label_Duration.SetCaption(MsCaption(duration));
        FormMain->Label_PTTOff.SetCaption(MsCaption(KeyerSettings.TXDelayOff));
        PlaySound(KeyerState.VoiceFile);
        FormMain->TimerSeqCtrl.SetEnabled(true);
    }

    // A header may claim less than the file holds: the sound must not go on
    // once PTT is down, where a VOX rig would transmit it.
    void Silence() override { StopSound(); }
};

ClipboardMessage g_message;

CycleShape Shape() {
    CycleShape shape;
    shape.status = KeyerState.Command;
    shape.leadMs = KeyerSettings.TXDelayOn;
    shape.tailMs = KeyerSettings.TXDelayOff;
    shape.raisesPtt = true;
    shape.repeats = true;
    shape.repeatIntervalS = KeyerState.RepeatInterval;
    return shape;
}

// The cycle is over: the timer off, ready for the next start.
void Idle() {
    FormMain->TimerSeqCtrl.SetEnabled(false);
    FormMain->TimerSeqCtrl.SetInterval(1);
}

void StateStart() {
    FormMain->TimerSeqCtrl.SetEnabled(false);
    if (!g_message.HasMessage()) {
        // A configuration command replaced the message during a loop pause:
        // there is nothing to send, so PTT is never raised for it.
        CycleAbandon(false);
        Idle();
        return;
    }
    const CycleShape shape = Shape();
    CycleBegin(shape);
    FormMain->TimerSeqCtrl.SetInterval(shape.leadMs);
    FormMain->TimerSeqCtrl.SetEnabled(true);
}

void StateOnDelayOver() {
    FormMain->TimerSeqCtrl.SetEnabled(false);
    CycleLeadOver(Shape(), g_message);
    if (CycleIdle()) Idle();
}

void StateMessageOver() {
    CycleMessageOver();
    FormMain->TimerSeqCtrl.SetInterval(Shape().tailMs);
}

void StateOffDelayOver() {
    if (CycleTailOver(Shape(), g_message))
        FormMain->TimerSeqCtrl.SetInterval(static_cast<int64_t>(KeyerState.RepeatInterval) * 1000);
    else
        Idle();
}

}  // namespace

void StartTransmission() {
    KeyerState.RepeatCount = 0;
    CycleDue();
    FormMain->TimerSeqCtrl.SetInterval(1);
    FormMain->TimerSeqCtrl.SetEnabled(true);
}

void HoldPtt() {
    FormMain->TimerCWString.SetEnabled(false);
    FormMain->TimerSeqCtrl.SetEnabled(false);
    StopSound();
    CycleHold();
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
