// Names written in another letter case. ZOR.INI and loggers' voice paths
// ("MSG\CQ.WAV") come from Windows programs, often under Wine, while Linux
// tells letter case apart. Plain rules on Files (its stat and its listing),
// so the program, zor-sim and the tests find the same file.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace zor {

// name when something stands under it in dir ("" for the station
// directory), else the first name of dir's listing that differs from it in
// ASCII letter case only; "" when there is neither.
std::string FindIgnoringCase(Files& files, const std::string& dir, const std::string& name);

// The regular file that a logger's path names: the path as sent, else with
// "\" read as "/", else matching each component without regard to ASCII
// letter case. A FIFO or a device would hang playback: only a regular file
// counts. "" if none. Reads whole directories: never on the keyer thread in
// the program.
std::string ResolveVoicePath(Files& files, const std::string& path);

}  // namespace zor
