// The keyer's window on the screen: a Qt widget that draws TFormMain and hands
// it the user's clicks, the close box and the user's drags of the window.
//
// The model holds every text, colour and bound; this view only follows the
// copies it is sent. It reads the model once, at construction, for the design;
// from then on every input goes through the poster, which in the program runs
// it on the keyer thread. Nothing here waits or opens a nested event loop.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <QColor>
#include <QString>
#include <QWidget>

#include "ui/FormCounter.h"
#include "core/form/Main.h"

class QLabel;
class QPushButton;

namespace zor {

// A sequence lamp: a filled circle with a one-pixel black rim, the way the
// classic shape control draws one.
class FormLamp : public QWidget {
    Q_OBJECT
public:
    explicit FormLamp(QWidget* parent);
    QColor Color() const { return color_; }
    void SetColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_ = Qt::white;
};

// Carries an input to the model: runs it where the model's handlers run.
using FormPoster = std::function<void(std::function<void()>)>;

class FormWidget : public QWidget, public FormView {
    Q_OBJECT
public:
    // Builds every control from the model's state as it stands; the model must
    // not change meanwhile. The caller attaches the widget (or a bridge to it)
    // before start-up runs, so that start-up's changes reach it. Without a
    // poster, inputs run the model's handlers at once, on this thread.
    explicit FormWidget(TFormMain& form, QWidget* parent = nullptr, FormPoster poster = {});
    ~FormWidget() override;

    // FormView
    void LabelChanged(LabelId id, const std::string& caption, uint32_t color) override;
    void ShapeChanged(int number, uint32_t color) override;
    void CaptionChanged(const std::string& caption) override;
    void TitleChanged(const std::string& title) override;
    void BoundsChanged(int left, int top, int width, int height) override;

    // The keyer has shut down: a close is let through from now on.
    void AllowClose() { closeAllowed_ = true; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    struct LabelDesign {
        QLabel* widget;
        bool autoSize;
        bool opaque;
    };
    void AddLabel(const TLabel& label);
    void AddButton(const TButton& button, void (TFormMain::*handler)());
    void ShowLabel(const LabelDesign& label, const std::string& caption, uint32_t color);
    void Post(std::function<void()> input);
    bool ShutDown() const;

    TFormMain& form_;
    FormPoster poster_;
    std::map<LabelId, LabelDesign> labels_;
    std::map<int, FormLamp*> lamps_;
    FormCounter* counter_ = nullptr;
    // Where the model last put the window; any other place is the user's drag.
    QPoint modelPlace_;
    bool applyingBounds_ = false;
    bool closeAllowed_ = false;
};

// A label text as the keyer stores it (Windows-1252, "&" marking the
// accelerator) turned into Qt rich text built from escaped pieces: "&" is not
// shown and underlines the character after it, "&&" shows one "&". Nothing of
// the text itself is ever read as markup, and runs of spaces are kept.
QString LabelRichText(const std::string& cp1252);

}  // namespace zor
