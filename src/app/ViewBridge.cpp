#include "app/ViewBridge.h"

#include <QMetaObject>

#include "platform/shared/Cp1252.h"
#include "platform/Platform.h"

namespace zor {

namespace {

template <class F>
void Queue(const QPointer<FormWidget>& widget, F&& change) {
    if (widget.isNull()) return;
    QMetaObject::invokeMethod(
        widget.data(), [w = widget, change = std::forward<F>(change)] {
            if (!w.isNull()) change(*w);
        },
        Qt::QueuedConnection);
}

}  // namespace

void ViewBridge::LabelChanged(LabelId id, const std::string& caption, uint32_t color) {
    Queue(widget_, [id, caption, color](FormWidget& w) { w.LabelChanged(id, caption, color); });
}

void ViewBridge::ShapeChanged(int number, uint32_t color) {
    Queue(widget_, [number, color](FormWidget& w) { w.ShapeChanged(number, color); });
}

void ViewBridge::CaptionChanged(const std::string& caption) {
    Queue(widget_, [caption](FormWidget& w) { w.CaptionChanged(caption); });
}

void ViewBridge::TitleChanged(const std::string& title) {
    Queue(widget_, [title](FormWidget& w) { w.TitleChanged(title); });
}

void ViewBridge::BoundsChanged(int left, int top, int width, int height) {
    Queue(widget_, [=](FormWidget& w) { w.BoundsChanged(left, top, width, height); });
}

void HeadlessView::LabelChanged(LabelId id, const std::string& caption, uint32_t) {
    if (id != LabelId::LabelMessage || caption.empty() || Os().notices == nullptr) return;
    Os().notices->Tell("zor: " + Cp1252ToUtf8(caption));
}

}  // namespace zor
