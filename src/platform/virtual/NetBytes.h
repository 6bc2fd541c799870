// Datagram bytes as zor-sim's scripts and traces write them: printable ASCII
// as it is, and \e (ESC), \r, \n, \\ and \xHH for everything else.
#pragma once

#include <string>
#include <string_view>

namespace zor {

std::string EscapeNetBytes(std::string_view bytes);
// False (and why) for a backslash that starts none of the escapes.
bool UnescapeNetBytes(std::string_view text, std::string& bytes, std::string& reason);

}  // namespace zor
