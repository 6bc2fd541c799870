// One transmission, whatever sends its message: PTT on, the lead, the
// message, the tail, PTT off, and for the clipboard a loop pause before the
// next one. These steps are the only writers of SequenceState, of the lamps,
// of the status display and of PTT for a transmission; each intake times
// the steps on its own timer (the clipboard on TimerSeqCtrl in whole
// milliseconds, the network in microseconds) and hands the message phase to
// a source.
#pragma once

#include <cstdint>

#include "core/radio/Lines.h"

namespace zor {

inline constexpr int kMaxTransmissions = 25;

// What a transmission is, as its intake describes it.
struct CycleShape {
    int32_t status = 0;    // what the status display shows while it runs (StatusMode)
    int32_t leadMs = 0;    // PTT on to message start, as Label_PTTOn shows it
    int32_t tailMs = 0;    // message end to PTT off (a WinKeyer's hang time)
    bool raisesPtt = true; // false: the key alone (a rig on break-in), no PTT, no tail
    bool repeats = false;  // counted (RepeatCount) and sent again after a pause
    int32_t repeatIntervalS = 0;  // that pause in s, at most kMaxTransmissions in all; 0 sends once
};

// The message of a transmission: the clipboard's CW or voice message, the
// network's or the WinKeyer line's queued text.
class MessageSource {
public:
    virtual ~MessageSource() = default;
    // Whether there is anything to send once the lead is over.
    virtual bool HasMessage() const = 0;
    // The lead is over: the message goes out from now. Its end comes back
    // as CycleMessageOver, from the source or from its intake's timer.
    virtual void StartMessage() = 0;
    // PTT is about to drop: nothing of the message may go on past it.
    virtual void Silence() {}
};

// No transmission under way, PTT down (state -1).
bool CycleIdle();

// The steps, in the order a transmission takes them.
// Lamp 1 to 2: state 1, "TX" and the caption, PTT on (unless the key alone
// or pttUp: PTT is up already, held).
void CycleBegin(const CycleShape& shape, bool pttUp = false);
// Lamp 3 to 5: state 2 and the message started; with none, the cycle ends.
void CycleLeadOver(const CycleShape& shape, MessageSource& source);
// Lamp 6: state 3, the tail.
void CycleMessageOver();
// Text came in the tail: back to state 2, PTT still up.
void CycleTailCut();
// Lamp 7: PTT off and the labels cleared; then the loop pause (true: the
// next transmission follows it) or the end of the cycle (false).
bool CycleTailOver(const CycleShape& shape, MessageSource& source);
// The cycle ends before its message: PTT dropped when dropPtt.
void CycleAbandon(bool dropPtt);

// A transmission is due to start (state 0): after a command, in a pause.
void CycleDue();
// PTT held on with no message (the PTT command, ESC a1): state 0, "PTT".
void CycleHold();
// The message of a hold is over: back to the hold, PTT still up.
void CycleBackToHold();
// The hold ends: PTT down, "RX", idle.
void CycleHoldOver();
// PTT down outside a transmission (the lines at rest), on the given port.
void CycleDropPtt(PortMode mode, uint32_t base);
// Stopped from outside (an abort, start-up): idle. The lines are the
// caller's.
void CycleStopped();
// An abort has put the lines of mode and base at rest but for PTT: PTT
// down, "RX", idle, every lamp white.
void CycleAborted(PortMode mode, uint32_t base);

// The key of a message on the current port: with PTT up (raisesPtt), or the
// key line alone.
void CycleKey(bool raisesPtt, bool down);
// An abort has stopped a cycle that keyed the line alone: the key lifted if
// it was down (keyDown), idle. With no PTT there is no off-delay to wait.
void CycleKeyAloneAborted(PortMode mode, uint32_t base, bool keyDown);

}  // namespace zor
