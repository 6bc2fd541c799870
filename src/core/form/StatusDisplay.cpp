#include "core/form/StatusDisplay.h"

#include <string>

#include "platform/Platform.h"
#include "core/form/Main.h"

namespace zor {

namespace {

struct StatusLook {
    const char* text;
    uint32_t colour;
    const char* caption;
};

constexpr StatusLook kLooks[] = {
    {"RX", clLime, "Quorin ZOR"},
    {"TX", clRed, "Quorin ZOR - CW"},
    {"TX", clRed, "Quorin ZOR - Voice"},
    {"Loop", clYellow, "Quorin ZOR - Loop"},
    {"TX", clRed, "Quorin ZOR - PTT"},
};

}  // namespace

void SetStatusDisplay(int32_t mode) {
    Trace("status " + std::to_string(mode));
    if (mode >= 0 && mode <= 4) {
        const StatusLook& look = kLooks[mode];
        FormMain->LabelStatus.SetCaption(look.text);
        FormMain->LabelStatus.SetColor(look.colour);
        FormMain->SetCaption(look.caption);
    }
    FormMain->SetApplicationTitle(FormMain->Caption());
}

}  // namespace zor
