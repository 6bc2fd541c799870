// Taking the CLIPBOARD selection the way a clipboard owner does: an input-only
// window of its own on the root of the screen, made the owner, and the server
// asked back whether it really is (another client may have taken it since);
// and answering a request for it.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace zor::test {

// The window now owning CLIPBOARD, with the selection's atom in *clipboard;
// XCB_NONE and the reason in *error when it could not be taken.
inline xcb_window_t TakeClipboard(xcb_connection_t* c, int screenNumber, xcb_atom_t* clipboard, std::string* error) {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem <= 0) {
        *error = "no screen " + std::to_string(screenNumber);
        return XCB_NONE;
    }
    static const char kClipboard[] = "CLIPBOARD";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(kClipboard), kClipboard), nullptr);
    if (atom == nullptr) {
        *error = "cannot intern CLIPBOARD";
        return XCB_NONE;
    }
    *clipboard = atom->atom;
    std::free(atom);

    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(c, window, *clipboard, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, *clipboard), nullptr);
    const bool owns = owner != nullptr && owner->owner == window;
    std::free(owner);
    if (!owns) {
        *error = "could not take the CLIPBOARD selection";
        return XCB_NONE;
    }
    return window;
}

// The owner's answer to request: a refusal until its property is set to the
// property the text was put in.
inline xcb_selection_notify_event_t NotifyFor(const xcb_selection_request_event_t& request) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = XCB_NONE;
    return notify;
}

}  // namespace zor::test
