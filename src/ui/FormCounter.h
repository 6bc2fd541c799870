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
//
// Given a way to put pixels on a window of its own, it goes further: it keeps
// one painter open on an image of itself and hands each new number to the
// window system as that image, with no repaint through Qt at all. Even for
// these few pixels, Qt's repaint (a painter begun on the backing store, its
// regions worked out, the store flushed) took more of the processor than the
// whole of the rest of an idle scan with the details shown.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include <QImage>
#include <QRawFont>
#include <QString>
#include <QWidget>

class QPainter;

namespace zor {

// Puts image (RGB32, device pixels) on the native window's top left; false
// where it cannot, and then nothing was drawn.
using WindowImagePut = std::function<bool(WId window, const QImage& image)>;

class FormCounter : public QWidget {
    Q_OBJECT
public:
    // With put, the counter is a native child window drawn through put for as
    // long as put succeeds, and through Qt from the first time it fails.
    explicit FormCounter(QWidget* parent, WindowImagePut put = {});
    ~FormCounter() override;

    const QString& Text() const { return text_; }
    // Shows text, resizing to it; a text equal to the one shown costs nothing.
    void SetText(const QString& text);

    QSize sizeHint() const override;
    QPaintEngine* paintEngine() const override;
    // Whether the counter draws through put (rather than through Qt).
    bool DrawsItself() const { return static_cast<bool>(put_); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The text on its background, over the whole of rect.
    void PaintText(QPainter& painter, const QRect& rect) const;
    // Draws the counter through put, if its window is there to draw on.
    void PutImage();
    // From now on the counter is painted through Qt.
    void StopDrawingItself();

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

    WindowImagePut put_;
    QImage image_;                      // the counter's pixels, while it draws itself
    std::unique_ptr<QPainter> painter_;  // open on image_
};

}  // namespace zor
