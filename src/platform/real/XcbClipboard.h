// The X11 CLIPBOARD selection, read without ever blocking the keyer thread.
//
// A clipboard owner that does not answer must not freeze the keyer (Qt's
// QClipboard waits 5 s per request, 15 s in all). So this keeps its own xcb
// connection, learns of each new owner from XFixes selection notifications,
// asks each for its text asynchronously (again, a few times, when no answer
// or a refusal came), and hands the ticks the texts received, in the order
// of ClipboardOffers. Emptying the clipboard is holding it with nothing in
// it: every request for it is refused. Its timer for asking again is a
// timerfd watched by the event loop of the thread that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Platform.h"

namespace zor {

class XcbClipboard : public Clipboard {
public:
    // display: as for xcb_connect (null: $DISPLAY). startedNs: the keyer's
    // start on CLOCK_MONOTONIC; a text whose owner took the clipboard before
    // it (by the owner's TIMESTAMP, or one that gives none) is never read.
    explicit XcbClipboard(const char* display = nullptr, int64_t startedNs = ProcessStartNs());
    // When this process started, on CLOCK_MONOTONIC (now, if /proc cannot tell).
    static int64_t ProcessStartNs();
    ~XcbClipboard() override;
    XcbClipboard(const XcbClipboard&) = delete;
    XcbClipboard& operator=(const XcbClipboard&) = delete;

    // Whether the X connection stands (false once the server has gone).
    bool Connected() const;
    // Of a large text, its first 64 KiB.
    // False while the X server cannot be reached; a lost server is looked for
    // again at most once a second.
    bool ReadText(std::string& text) override;
    // Holds the CLIPBOARD selection with nothing in it.
    void Empty(bool harmlessAgain) override;
    std::string TakeTextBeforeStart() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zor
