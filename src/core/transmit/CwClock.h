// The CW element clock: plays ElementString out on the key line, one unit per
// tick of TimerCWString, and hands back to the sequencer when it is used up.
#pragma once

#include <cstdint>

namespace zor {

// Unit length in ms for a speed in characters per minute (integer quotient).
int32_t UnitLengthMs(int32_t cwSpeed);
void CwClockTick();

}  // namespace zor
