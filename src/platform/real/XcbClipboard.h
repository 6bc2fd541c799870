// The X11 CLIPBOARD selection, read without ever blocking the keyer thread.
//
// A clipboard owner that does not answer must not freeze the keyer (Qt's
// QClipboard waits 5 s per request, 15 s in all). So this keeps its own xcb
// connection (XcbConnection, made off the keyer thread by XcbConnector),
// learns of each new owner from XFixes selection notifications, and lets
// SelectionRequests ask each for its text asynchronously; the ticks get the
// texts received, in the order of ClipboardOffers. Emptying the clipboard is
// holding it with nothing in it: every request for it is refused. Its timer
// for asking again is one of the thread's TimerService.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/real/XcbConnection.h"

namespace zor {

struct XcbClipboardOptions {
    // The keyer thread's timers (null: a TimerFdService of its own).
    TimerService* timers = nullptr;
    // How the connector thread connects (empty: xcb_connect).
    XcbConnection::ConnectFn connect;
};

class XcbClipboard : public Clipboard {
public:
    using Options = XcbClipboardOptions;

    // display: as for xcb_connect (null: $DISPLAY). startedNs: the keyer's
    // start on CLOCK_MONOTONIC; a text whose owner took the clipboard before
    // it (by the owner's TIMESTAMP, or one that gives none) is never read.
    // Returns at once: the connection is made on another thread.
    explicit XcbClipboard(const char* display = nullptr, int64_t startedNs = ProcessStartNs(), Options options = {});
    // When this process started, on CLOCK_MONOTONIC (now, if /proc cannot tell).
    static int64_t ProcessStartNs();
    // Waits (at most 250 ms) for the server to have taken what was sent last.
    ~XcbClipboard() override;
    XcbClipboard(const XcbClipboard&) = delete;
    XcbClipboard& operator=(const XcbClipboard&) = delete;

    // Whether the X connection stands (false once the server has gone),
    // after waiting for a connect under way: for tests, never the keyer.
    bool Connected();
    // Of a large text, its first 64 KiB.
    // False while the X server cannot be reached; a lost server is looked for
    // again at most once a second.
    bool ReadText(std::string& text) override;
    // Holds the CLIPBOARD selection with nothing in it.
    void Empty(bool harmlessAgain) override;
    std::string TakeTextBeforeStart() override;
    // Without a connection only where no pipe tells of a new one (the
    // tick then looks for it).
    bool HasNews() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zor
