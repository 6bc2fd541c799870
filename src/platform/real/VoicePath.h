// Finding the file a logger names. Loggers are Windows programs (often under
// Wine) that send paths like "MSG\CQ.WAV" in any letter case, while Linux
// tells letter case apart. It reads directories, as long as they are: never
// on the keyer thread in the program (VoiceFinder.h).
#pragma once

#include <string>

namespace zor {

// The file that path names: the path as sent, else with "\" read as "/",
// else matching each component without regard to ASCII letter case. Only a
// regular file counts: a FIFO or a device would hang playback. "" if none.
std::string ResolveVoicePath(const std::string& path);

}  // namespace zor
