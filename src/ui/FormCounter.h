// The details panel's tick counter: a label that takes a new number twenty
// times a second, for as long as the panel is shown.
//
// A QLabel lays its text out twice for every new value (once to size itself,
// once to paint), has the form paint the background beneath it, and waits for
// a posted update; at twenty values a second that was most of what an idle
// keyer cost the machine. This one looks the digits up once, places them from
// advances measured once, paints its own background and repaints at once.
// On the screen it is the same as a plain-text label sized to its text; any
// text that is not all digits is laid out the ordinary way.
#pragma once

#include <array>

#include <QRawFont>
#include <QString>
#include <QWidget>

namespace zor {

class FormCounter : public QWidget {
    Q_OBJECT
public:
    explicit FormCounter(QWidget* parent);

    const QString& Text() const { return text_; }
    // Shows text, resizing to it; a text equal to the one shown costs nothing.
    void SetText(const QString& text);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool AllDigits() const;
    // Looks the digits' glyphs and advances up in the current font.
    void PrepareDigits();
    // The width the digits run to, in fractions of a pixel.
    qreal DigitsWidth() const;

    QString text_;
    QRawFont raw_;
    std::array<quint32, 10> glyph_{};
    std::array<qreal, 10> advance_{};
    int height_ = 0;
    bool digitsReady_ = false;
};

}  // namespace zor
