// The program's standard error after start: every line goes through one
// writer thread (StderrNotices), so no thread of the keyer's ever waits on a
// terminal or a pipe.
#pragma once

#include "platform/os/StderrNotices.h"

namespace zor {

// Made at the first call and never destroyed: a writer held by a stalled
// terminal must not hold the process's end.
StderrNotices& ProgramNotices();
// Tells the line and lets the writer write what is queued, boundedly:
// for a line the process ends right after.
void TellAndFinish(const std::string& line);
// Qt's own warnings go to the writer too (they are written on whichever
// thread warns, the keyer thread included).
void RouteQtMessages();

}  // namespace zor
