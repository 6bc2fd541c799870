// zor-late-owner DISPLAY IGNORE REFUSE TEXT: takes the CLIPBOARD selection
// with TEXT and leaves the first IGNORE requests for it unanswered, as Wine
// now and then leaves an answer unsent, then refuses the next REFUSE, as an
// owner whose clipboard is busy for a moment does, and answers the rest
// (UTF8_STRING or STRING, the same bytes). Prints "ready" once it owns the
// selection, then one line per request: "ignored", "refused" or "answered",
// and the target. Stays until it is killed or the X server goes away.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TakeClipboard.h"

namespace {

xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

std::string AtomName(xcb_connection_t* c, xcb_atom_t atom) {
    xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
    if (reply == nullptr) return "?";
    std::string name(xcb_get_atom_name_name(reply), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
    std::free(reply);
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: zor-late-owner DISPLAY IGNORE REFUSE TEXT\n");
        return 2;
    }
    const int ignore = std::atoi(argv[2]);
    const int refuse = std::atoi(argv[3]);
    const std::string text = argv[4];
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(argv[1], &screenNumber);
    if (xcb_connection_has_error(c) != 0) {
        std::fprintf(stderr, "zor-late-owner: cannot open display %s\n", argv[1]);
        return 1;
    }
    const xcb_atom_t utf8 = Intern(c, "UTF8_STRING");
    xcb_atom_t clipboard = XCB_NONE;
    std::string error;
    if (zor::test::TakeClipboard(c, screenNumber, &clipboard, &error) == XCB_NONE) {
        std::fprintf(stderr, "zor-late-owner: %s\n", error.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    int requests = 0;
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        if ((event->response_type & 0x7F) == XCB_SELECTION_REQUEST) {
            const auto& request = *reinterpret_cast<const xcb_selection_request_event_t*>(event);
            const std::string target = AtomName(c, request.target);
            ++requests;
            if (requests <= ignore) {
                std::printf("ignored %s\n", target.c_str());
            } else {
                xcb_selection_notify_event_t notify = zor::test::NotifyFor(request);
                const bool text_target = request.target == utf8 || request.target == XCB_ATOM_STRING;
                if (requests <= ignore + refuse || !text_target || request.property == XCB_NONE) {
                    std::printf("refused %s\n", target.c_str());
                } else {
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, request.target,
                                        8, static_cast<uint32_t>(text.size()), text.data());
                    notify.property = request.property;
                    std::printf("answered %s\n", target.c_str());
                }
                xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
                xcb_flush(c);
            }
            std::fflush(stdout);
        }
        std::free(event);
    }
    xcb_disconnect(c);
    return 0;
}
