#include "core/keyer/OperatorNotice.h"

#include <cstdio>

#include "core/form/Main.h"
#include "platform/Cp1252.h"

namespace zor {

void TellOperator(const std::string& text) {
    if (FormMain != nullptr) FormMain->LabelMessage.SetCaption(text);
    std::fprintf(stderr, "zor: %s\n", Cp1252ToUtf8(text).c_str());
    std::fflush(stderr);
}

}  // namespace zor
