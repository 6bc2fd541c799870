// The desktop services that Qt provides on the main thread: the primary
// screen's size and the non-modal message box.
#pragma once

#include "platform/Platform.h"

namespace zor {

class QtScreen : public Screen {
public:
    // The primary screen's size in its own pixels, whatever Qt's scale factor
    // (the keyer places its window in these); 1920 x 1080 when there is no
    // screen at all.
    ScreenSize PrimarySize() override;
};

class QtMessageBox : public MessageBox {
public:
    // Shows a box titled "Quorin ZOR" and returns at once: no nested event
    // loop, so the timers keep running. The box deletes itself when closed.
    void Show(const std::string& text) override;
};

}  // namespace zor
