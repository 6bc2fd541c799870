// The clipboard's own xcb connection: made (with its first round trips: the
// extensions, the atoms, a requestor window, the owner found) by Open, on any
// thread; then used by one thread at a time: it hands that thread what the
// server sent, as SelectionRequests::Input in the order the server produced
// it, and sends SelectionRequests' actions. Nothing but Open and Settle ever
// waits on the server.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/real/SelectionRequests.h"

struct xcb_connection_t;

namespace zor {

class XcbConnection {
public:
    // As xcb_connect; a test puts its own in to see which thread connects.
    using ConnectFn = std::function<xcb_connection_t*(const char* display, int* screen)>;
    static ConnectFn DefaultConnect();

    // Connects to display (null: $DISPLAY). Null when the server cannot be
    // reached or lacks what we need; *unusable then says why, for the
    // latter only (the next attempt would fail the same way).
    static std::unique_ptr<XcbConnection> Open(const char* display, const ConnectFn& connect, std::string* unusable);
    ~XcbConnection();
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    const SelectionRequests::Setup& Setup() const { return setup_; }
    // The clipboard's owner when Open looked (kXNone: none).
    XWindow OwnerAtOpen() const { return ownerAtOpen_; }
    int Fd() const;
    bool Alive() const;

    // The next thing the server sent: a reply to one of our reads before the
    // events that came after it. events false: replies only. False when
    // nothing is in. A PropertyReply's value stays valid until the next call.
    bool Next(SelectionRequests::Input& input, bool events);
    // Sends them, in order, and flushes.
    void Send(const std::vector<SelectionRequests::Action>& actions);
    // Waits (at most kSettleNs) until the server has carried out everything
    // we sent: it drops a client's unread requests once it sees the client
    // hang up.
    void Settle();

private:
    struct Impl;
    explicit XcbConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    SelectionRequests::Setup setup_;
    XWindow ownerAtOpen_ = kXNone;
};

}  // namespace zor
