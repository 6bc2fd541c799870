// The clipboard's transmissions: the transmit cycle stepped by TimerSeqCtrl
// in whole milliseconds, with the CW or voice message of the last command.
#pragma once

namespace zor {

// Begins a new cycle at state 0 with a 1 ms tick.
void StartTransmission();
// The PTT command: whatever was being sent stops, and PTT is held on (the
// status shows PTT) until an abort or the Clear button.
void HoldPtt();
// One tick of TimerSeqCtrl.
void SequencerTick();

}  // namespace zor
