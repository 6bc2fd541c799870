// Finding the file a logger names. Loggers are Windows programs (often under
// Wine) that send paths like "MSG\CQ.WAV" in any letter case, while Linux
// tells letter case apart.
#pragma once

#include <string>

namespace zor {

// The file that path names: the path as sent, else with "\" read as "/",
// else matching each component without regard to ASCII letter case. Only a
// regular file counts: a FIFO or a device would hang playback. "" if none.
std::string ResolveVoicePath(const std::string& path);

}  // namespace zor
