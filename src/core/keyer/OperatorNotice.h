// What the operator must know of (a port that will not open, fails in use or
// comes back, a voice file missing or unplayable, no sound server, an
// interface setting that names no port): one line, naming the file, device or
// key and what the keyer does instead.
#pragma once

#include <string>

namespace zor {

// Shows the line on the message line (LabelMessage) and writes it to
// standard error.
void TellOperator(const std::string& text);

// True while TellOperator sets the message line: a view that copies the
// message line to standard error leaves that line out, it is written already.
bool TellingOperator();

}  // namespace zor
