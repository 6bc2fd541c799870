// zor-flood-owner [DISPLAY] [COUNT]: one X client taking the CLIPBOARD
// selection COUNT times (default 200000) as fast as the X server lets it,
// each take a change every clipboard watcher hears of. Requests for the text
// are refused. Prints "flooding" when it starts and "done" when the server
// has carried out the last take, then exits.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "TakeClipboard.h"

namespace {

// Refuses whatever has been asked meanwhile, so no requestor waits on us.
void RefuseRequests(xcb_connection_t* c) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        if ((event->response_type & 0x7F) == XCB_SELECTION_REQUEST) {
            const auto notify = zor::test::NotifyFor(*reinterpret_cast<xcb_selection_request_event_t*>(event));
            xcb_send_event(c, 0, notify.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
        }
        std::free(event);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* display = argc > 1 ? argv[1] : nullptr;
    const long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 200000;
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display, &screenNumber);
    if (xcb_connection_has_error(c) != 0) {
        std::fprintf(stderr, "zor-flood-owner: cannot open display %s\n", display != nullptr ? display : "$DISPLAY");
        return 1;
    }
    xcb_atom_t clipboard = XCB_NONE;
    std::string error;
    const xcb_window_t window = zor::test::TakeClipboard(c, screenNumber, &clipboard, &error);
    if (window == XCB_NONE) {
        std::fprintf(stderr, "zor-flood-owner: %s\n", error.c_str());
        return 1;
    }
    std::printf("flooding\n");
    std::fflush(stdout);
    for (long i = 0; i < count; ++i) {
        // Each take, of the same window too, is a change watchers hear of.
        xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
        if (i % 256 == 0) {
            xcb_flush(c);
            RefuseRequests(c);
        }
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::printf("done\n");
    std::fflush(stdout);
    xcb_disconnect(c);
    return 0;
}
