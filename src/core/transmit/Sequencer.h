// The transmit cycle: PTT on, on-delay, message, off-delay, PTT off, and a
// loop pause before the next transmission when a repeat interval was given.
#pragma once

namespace zor {

inline constexpr int kMaxTransmissions = 25;

// Begins a new cycle at state 0 with a 1 ms tick.
void StartTransmission();
// The PTT command: whatever was being sent stops, and PTT is held on (the
// status shows PTT) until an abort or the Clear button.
void HoldPtt();
// One tick of TimerSeqCtrl.
void SequencerTick();

}  // namespace zor
