#include "Latin1Owner.h"

#include <poll.h>

#include <cstdlib>

#include "TakeClipboard.h"

namespace zor::test {

Latin1Owner::Latin1Owner(const std::string& display, std::string bytes) : bytes_(std::move(bytes)) {
    int screenNumber = 0;
    conn_ = xcb_connect(display.c_str(), &screenNumber);
    if (xcb_connection_has_error(conn_) != 0) {
        error_ = "Latin1Owner: cannot connect to " + display;
        return;
    }
    std::string error;
    window_ = TakeClipboard(conn_, screenNumber, &clipboard_, &error);
    if (window_ == XCB_NONE) {
        error_ = "Latin1Owner: " + error;
        return;
    }
    thread_ = std::thread([this] { Serve(); });
}

Latin1Owner::~Latin1Owner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (conn_ != nullptr) xcb_disconnect(conn_);
}

void Latin1Owner::Serve() {
    while (!stop_ && xcb_connection_has_error(conn_) == 0) {
        pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
        poll(&p, 1, 20);
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
            if ((event->response_type & 0x7F) == XCB_SELECTION_REQUEST)
                Answer(*reinterpret_cast<const xcb_selection_request_event_t*>(event));
            std::free(event);
        }
    }
}

void Latin1Owner::Answer(const xcb_selection_request_event_t& request) {
    xcb_selection_notify_event_t notify = NotifyFor(request);
    if (request.target == XCB_ATOM_STRING && request.property != XCB_NONE) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, request.requestor, request.property, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(bytes_.size()), bytes_.data());
        notify.property = request.property;
    } else {
        ++refusals_;
    }
    xcb_send_event(conn_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(conn_);
}

}  // namespace zor::test
