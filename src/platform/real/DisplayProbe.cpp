#include "platform/real/DisplayProbe.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace zor {

std::string DisplayProblem() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return "DISPLAY is not set";
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error != 0) return std::string("cannot open display ") + display;
    return "";
}

}  // namespace zor
