// Whether the X display the window would go to can be reached at all.
#pragma once

#include <string>

namespace zor {

// "" when $DISPLAY names a display that accepts a connection; otherwise one
// line saying why not (no DISPLAY, or the connection refused).
std::string DisplayProblem();

}  // namespace zor
