// The keyer's main loop: every 50 ms refresh the details, watch PTT detect,
// and take a command off the clipboard and carry it out.
#pragma once

#include <string>

namespace zor {

void ScanTick();
// Carries out KeyerState.Command after a successful parse.
void DispatchCommand();

}  // namespace zor
