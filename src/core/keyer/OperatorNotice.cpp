#include "core/keyer/OperatorNotice.h"

#include "core/form/Main.h"
#include "platform/shared/Cp1252.h"
#include "platform/Platform.h"

namespace zor {

void TellOperator(const std::string& text) {
    // A view that writes the message line to standard error tells the line
    // itself once it changes; the same line again is told here, to be counted.
    const bool viewTells =
        FormMain != nullptr && FormMain->ViewWritesMessageLine() && FormMain->LabelMessage.Caption() != text;
    if (!viewTells && Os().notices != nullptr) Os().notices->Tell("zor: " + Cp1252ToUtf8(text));
    if (FormMain != nullptr) FormMain->LabelMessage.SetCaption(text);
}

}  // namespace zor
