// The details panel's tick counter: a label that takes a new number twenty
// times a second, for as long as the panel is shown. It looks the digits' glyphs
// and advances up once and paints them itself; on the screen it is the same as
// a plain-text label sized to its text. Any text that is not all digits is laid
// out the ordinary way.
#pragma once

#include <array>

#include <QRawFont>
#include <QString>
#include <QWidget>

class QPainter;

namespace zor {

class FormCounter : public QWidget {
    Q_OBJECT
public:
    explicit FormCounter(QWidget* parent);
    ~FormCounter() override;

    const QString& Text() const { return text_; }
    // Shows text, resizing to it; a text equal to the one shown costs nothing.
    void SetText(const QString& text);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The text on its background, over the whole of rect.
    void PaintText(QPainter& painter, const QRect& rect) const;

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
