// zor-silent-owner [DISPLAY]: takes the CLIPBOARD selection and then never
// answers a request for it, the way a hung or badly written program does.
// Prints "ready" once it owns the selection and stays until it is killed or
// the X server goes away. A keyer that waits on such an owner freezes.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "TakeClipboard.h"

int main(int argc, char** argv) {
    const char* display = argc > 1 ? argv[1] : nullptr;
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display, &screenNumber);
    if (xcb_connection_has_error(c) != 0) {
        std::fprintf(stderr, "zor-silent-owner: cannot open display %s\n", display != nullptr ? display : "$DISPLAY");
        return 1;
    }
    xcb_atom_t clipboard = XCB_NONE;
    std::string error;
    if (zor::test::TakeClipboard(c, screenNumber, &clipboard, &error) == XCB_NONE) {
        std::fprintf(stderr, "zor-silent-owner: %s\n", error.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    // SelectionRequest, SelectionClear and the rest: all ignored.
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) std::free(event);
    xcb_disconnect(c);
    return 0;
}
