// Carries the window model's changes from the keyer thread to the view.
#pragma once

#include <QPointer>

#include "core/form/Main.h"
#include "ui/FormWidget.h"

namespace zor {

// Each change is copied and queued to the widget's (GUI) thread: the keyer
// thread never waits on the view, and the view never reads the model.
class ViewBridge : public FormView {
public:
    explicit ViewBridge(FormWidget* widget) : widget_(widget) {}

    void LabelChanged(LabelId id, const std::string& caption, uint32_t color) override;
    void ShapeChanged(int number, uint32_t color) override;
    void CaptionChanged(const std::string& caption) override;
    void TitleChanged(const std::string& title) override;
    void BoundsChanged(int left, int top, int width, int height) override;

private:
    QPointer<FormWidget> widget_;
};

// With no window, what the message line says goes to standard error, through
// the platform's notices (the keyer thread never writes there itself).
class HeadlessView : public FormView {
public:
    void LabelChanged(LabelId id, const std::string& caption, uint32_t color) override;
    bool WritesMessageLine() const override { return true; }
    void ShapeChanged(int, uint32_t) override {}
    void CaptionChanged(const std::string&) override {}
    void TitleChanged(const std::string&) override {}
    void BoundsChanged(int, int, int, int) override {}
};

}  // namespace zor
