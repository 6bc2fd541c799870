// The keyer's window on the screen: a Qt widget that draws TFormMain and hands
// it the user's clicks, the close box and the user's drags of the window.
//
// The model holds every text, colour and bound; this view only follows it.
// Nothing here waits or opens a nested event loop: a click runs its handler
// and returns.
#pragma once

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

class FormWidget : public QWidget, public FormView {
    Q_OBJECT
public:
    // Builds every control from the model's state as it stands. The caller
    // attaches the widget (form.AttachView) before start-up runs, so that
    // start-up's changes of size and texts reach it. putCounter, if given,
    // lets the tick counter draw itself on a window of its own (FormCounter).
    explicit FormWidget(TFormMain& form, QWidget* parent = nullptr, WindowImagePut putCounter = {});
    ~FormWidget() override;

    // FormView
    void LabelChanged(const TLabel& label) override;
    void ShapeChanged(const TShape& shape) override;
    void CaptionChanged(const std::string& caption) override;
    void TitleChanged(const std::string& title) override;
    void BoundsChanged(int left, int top, int width, int height) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void AddLabel(const TLabel& label);
    void AddButton(const TButton& button, void (TFormMain::*handler)());
    void ShowLabel(const TLabel& label, QLabel* widget);

    TFormMain& form_;
    std::map<const TLabel*, QLabel*> labels_;
    std::map<const TShape*, FormLamp*> lamps_;
    WindowImagePut putCounter_;
    FormCounter* counter_ = nullptr;
    bool applyingBounds_ = false;
};

// A label text as the keyer stores it (Windows-1252, "&" marking the
// accelerator) turned into Qt rich text built from escaped pieces: "&" is not
// shown and underlines the character after it, "&&" shows one "&". Nothing of
// the text itself is ever read as markup, and runs of spaces are kept.
QString LabelRichText(const std::string& cp1252);

}  // namespace zor
