// The X11 CLIPBOARD selection, read without ever blocking the keyer thread.
//
// A clipboard owner that does not answer must not freeze the keyer (Qt's
// QClipboard waits 5 s per request, 15 s in all). So this keeps its own xcb
// connection, learns of each new owner from XFixes selection notifications,
// asks for the text asynchronously, and hands the tick the latest text it has
// received. The text is forgotten the moment a new owner is announced, so a
// text is acted on only while it is still the clipboard's content.
#pragma once

#include <memory>
#include <string>

#include "platform/Platform.h"

namespace zor {

class XcbClipboard : public Clipboard {
public:
    // display: as for xcb_connect (null: $DISPLAY).
    explicit XcbClipboard(const char* display = nullptr);
    ~XcbClipboard() override;
    XcbClipboard(const XcbClipboard&) = delete;
    XcbClipboard& operator=(const XcbClipboard&) = delete;

    // Whether the X connection stands (false once the server has gone).
    bool Connected() const;
    // The text known for the current owner: of a large text, its first 64 KiB.
    // False while the X server cannot be reached; a lost server is looked for
    // again at most once a second.
    bool ReadText(std::string& text) override;
    // Gives up the selection (owner None), which empties the clipboard.
    void Empty() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zor
