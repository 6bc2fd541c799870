// zor-silent-owner [DISPLAY]: takes the CLIPBOARD selection and then never
// answers a request for it, the way a hung or badly written program does.
// Prints "ready" once it owns the selection and stays until it is killed or
// the X server goes away. A keyer that waits on such an owner freezes.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const char* display = argc > 1 ? argv[1] : nullptr;
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display, &screenNumber);
    if (xcb_connection_has_error(c) != 0) {
        std::fprintf(stderr, "zor-silent-owner: cannot open display %s\n", display != nullptr ? display : "$DISPLAY");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem <= 0) {
        std::fprintf(stderr, "zor-silent-owner: no screen %d\n", screenNumber);
        return 1;
    }

    static const char kClipboard[] = "CLIPBOARD";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(kClipboard), kClipboard), nullptr);
    if (atom == nullptr) {
        std::fprintf(stderr, "zor-silent-owner: cannot intern CLIPBOARD\n");
        return 1;
    }
    const xcb_atom_t clipboard = atom->atom;
    std::free(atom);

    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    const bool owns = owner != nullptr && owner->owner == window;
    std::free(owner);
    if (!owns) {
        std::fprintf(stderr, "zor-silent-owner: could not take the CLIPBOARD selection\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    // SelectionRequest, SelectionClear and the rest: all ignored.
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) std::free(event);
    xcb_disconnect(c);
    return 0;
}
