// What the operator must know of (a port that will not open, fails in use or
// comes back, a voice file missing or unplayable, no sound server, an
// interface setting that names no port, a ZOR.INI value out of range): one
// line, naming the file, device or key and what the keyer does instead.
#pragma once

#include <string>

namespace zor {

// Shows the line on the message line (LabelMessage) and tells it, after
// "zor: ", to standard error through the platform's notices, which never
// wait: a terminal that is not read holds no key down.
void TellOperator(const std::string& text);

}  // namespace zor
