#include "core/keyer/OperatorNotice.h"

#include <cstdio>

#include "core/form/Main.h"
#include "platform/Cp1252.h"

namespace zor {

namespace {
bool g_telling = false;
}  // namespace

void TellOperator(const std::string& text) {
    std::fprintf(stderr, "zor: %s\n", Cp1252ToUtf8(text).c_str());
    std::fflush(stderr);
    if (FormMain == nullptr) return;
    g_telling = true;
    FormMain->LabelMessage.SetCaption(text);
    g_telling = false;
}

bool TellingOperator() { return g_telling; }

}  // namespace zor
