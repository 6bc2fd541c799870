// A clipboard owner of the older kind: it offers its text only as Latin-1
// STRING and refuses UTF8_STRING (xclip -t STRING answers any target with
// STRING data, so it cannot stand in for one). Runs in a thread of its own
// on its own X connection.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <string>
#include <thread>

namespace zor::test {

class Latin1Owner {
public:
    // Takes the CLIPBOARD selection with the given ISO 8859-1 bytes.
    Latin1Owner(const std::string& display, std::string bytes);
    ~Latin1Owner();
    Latin1Owner(const Latin1Owner&) = delete;
    Latin1Owner& operator=(const Latin1Owner&) = delete;

    // "" once it owns the selection, else what failed.
    const std::string& Error() const { return error_; }
    // Requests for another target than STRING that it turned down.
    int Refusals() const { return refusals_; }

private:
    void Serve();
    void Answer(const xcb_selection_request_event_t& request);

    std::string bytes_;
    std::string error_;
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
    xcb_atom_t clipboard_ = XCB_NONE;
    std::atomic<int> refusals_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace zor::test
