#include "core/form/Controls.h"

#include <cstdint>
#include <iterator>
#include <string>

#include "platform/Platform.h"
#include "core/form/Main.h"

namespace zor {

namespace {
std::string Hex6(uint32_t rgb) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(6, '0');
    for (int i = 5; i >= 0; --i, rgb >>= 4) text[static_cast<std::size_t>(i)] = kDigits[rgb & 0xFu];
    return text;
}
constexpr const char* kLabelNames[] = {
    "LabelMessage", "LabelStatus", "Label_CmdStr", "Label1", "Label_PTTOn", "Label_PTTOff", "Label3",
    "Label_Duration", "Label11", "Label_T100", "Label12", "Label13", "Label2", "Label4", "Label5", "Label6",
    "Label7", "Label8", "Label9", "Label10",
};
static_assert(std::size(kLabelNames) == static_cast<std::size_t>(LabelId::Label10) + 1);

}  // namespace

const char* LabelName(LabelId id) { return kLabelNames[static_cast<std::size_t>(id)]; }

TLabel::TLabel(TFormMain* owner, LabelId id, TRect bounds, std::string caption, bool autoSize, bool opaque,
               uint32_t color)
    : TControl(owner, LabelName(id), bounds),
      Id(id),
      AutoSize(autoSize),
      Opaque(opaque),
      caption_(std::move(caption)),
      color_(color) {}

void TLabel::SetCaption(const std::string& text) {
    if (text == caption_) return;
    caption_ = text;
    Trace("label " + Name + " " + text);
    owner_->NotifyLabel(*this);
}

void TLabel::SetColor(uint32_t rgb) {
    if (rgb == color_) return;
    color_ = rgb;
    Trace("colour " + Name + " " + Hex6(rgb));
    owner_->NotifyLabel(*this);
}

TShape::TShape(TFormMain* owner, std::string name, TRect bounds, int number)
    : TControl(owner, std::move(name), bounds), Number(number) {}

void TShape::SetBrushColor(uint32_t rgb) {
    if (rgb == color_) return;
    color_ = rgb;
    owner_->NotifyShape(*this);
}

}  // namespace zor
