// Makes the clipboard's X connection on a thread of its own, so that neither
// xcb_connect nor its first round trips ever run on the keyer thread (an X
// server that takes the connection and then stalls, or a remote display,
// would hold the keyer for as long). The keyer thread takes a connection
// ready to use, without waiting; after it has lost one it asks for another,
// and the server is looked for again at most once a second.
#pragma once

#include <memory>
#include <thread>

#include "platform/real/XcbConnection.h"

namespace zor {

class XcbConnector {
public:
    // display: as for xcb_connect (null: $DISPLAY). Starts looking at once.
    XcbConnector(const char* display, XcbConnection::ConnectFn connect);
    // Waits for an attempt under way, 250 ms at most; a connect stuck longer
    // (a frozen server) is left to end by itself.
    ~XcbConnector();
    XcbConnector(const XcbConnector&) = delete;
    XcbConnector& operator=(const XcbConnector&) = delete;

    // Readable once a connection is ready to take (-1: none; then poll Take).
    int ReadyFd() const;
    // The connection made, if one is ready. Never waits: the thread holds
    // the lock it shares with this only between attempts, never across one.
    std::unique_ptr<XcbConnection> Take();
    // The connection taken last has gone: look for the server again.
    void LookAgain();
    // Waits until no attempt is under way or due now (for tests: the keyer
    // never calls it).
    void WaitForAttempt();

private:
    struct State;
    static void Run(const std::shared_ptr<State>& state);

    // Shared with the thread, which may outlive this object (see above).
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace zor
