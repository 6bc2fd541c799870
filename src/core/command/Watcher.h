// The keyer's main loop: every 50 ms refresh the details, watch PTT detect,
// and take a command off the clipboard and carry it out.
#pragma once

#include <string>

#include "core/command/Protocol.h"

namespace zor {

void ScanTick();
// Whether a scan tick now could change anything: a clipboard text it has not
// seen, a transmission, a loop pause or a PTT hold under way, the details
// shown (the counter, the volume), PTT detect on, a port to open again, a
// playback failure to tell, an intake busy. While it is false the scan's
// ticks are not run: such a tick changes no state and shows nothing.
bool ScanCanAct();
// Carries out a command ParseCommand has taken.
void DispatchCommand(const ParsedCommand& parsed);

}  // namespace zor
