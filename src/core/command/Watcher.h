// The keyer's main loop: every 50 ms refresh the details, watch PTT detect,
// and take a command off the clipboard and carry it out.
#pragma once

#include <string>

#include "core/command/Protocol.h"

namespace zor {

void ScanTick();
// Carries out a command ParseCommand has taken.
void DispatchCommand(const ParsedCommand& parsed);

}  // namespace zor
