#include "ui/FormCounter.h"

#include <cmath>

#include <QEvent>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QPainter>

namespace zor {

FormCounter::FormCounter(QWidget* parent, WindowImagePut put) : QWidget(parent), put_(std::move(put)) {
    // Every pixel is painted here, so the form's background is not painted
    // beneath first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (put_) {
        // A window of its own that Qt leaves to it: Qt neither clears it nor
        // paints it, and tells it through paintEvent when it was exposed.
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    PrepareDigits();
    resize(sizeHint());
}

FormCounter::~FormCounter() = default;

QPaintEngine* FormCounter::paintEngine() const { return put_ ? nullptr : QWidget::paintEngine(); }

bool FormCounter::AllDigits() const {
    if (text_.isEmpty()) return false;
    for (const QChar c : text_)
        if (c < u'0' || c > u'9') return false;
    return true;
}

void FormCounter::PrepareDigits() {
    raw_ = QRawFont::fromFont(font());
    const QList<quint32> glyphs = raw_.glyphIndexesForString(QStringLiteral("0123456789"));
    const QList<QPointF> advances = raw_.advancesForGlyphIndexes(glyphs);
    // A font without all ten digits leaves them to the ordinary layout, which
    // finds them in a fallback font.
    digitsReady_ = raw_.isValid() && glyphs.size() == 10 && advances.size() == 10;
    for (int d = 0; digitsReady_ && d < 10; ++d) {
        digitsReady_ = glyphs[d] != 0;
        glyph_[d] = glyphs[d];
        advance_[d] = advances[d].x();
    }
    height_ = QFontMetrics(font()).height();
}

qreal FormCounter::DigitsWidth() const {
    qreal width = 0;
    for (const QChar c : text_) width += advance_[c.unicode() - u'0'];
    return width;
}

QSize FormCounter::sizeHint() const {
    if (!digitsReady_ || !AllDigits())
        return QFontMetrics(font()).boundingRect(QRect(), Qt::TextSingleLine, text_).size();
    return {static_cast<int>(std::ceil(DigitsWidth())), height_};
}

void FormCounter::SetText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    const QSize size = sizeHint();
    if (size != this->size()) {
        // A new digit: the form repaints what the old size covered.
        resize(size);
        update();
        return;
    }
    if (put_)
        PutImage();
    else
        repaint();
}

void FormCounter::paintEvent(QPaintEvent*) {
    if (put_) {
        PutImage();
        return;
    }
    QPainter painter(this);
    PaintText(painter, rect());
}

void FormCounter::PutImage() {
    const WId window = internalWinId();
    if (window == 0 || !isVisible()) return;  // paintEvent comes once it is shown
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (!painter_ || image_.size() != pixels || image_.devicePixelRatioF() != ratio) {
        painter_.reset();
        image_ = QImage(pixels, QImage::Format_RGB32);
        image_.setDevicePixelRatio(ratio);
        painter_ = std::make_unique<QPainter>(&image_);
    }
    PaintText(*painter_, rect());
    if (!put_(window, image_)) StopDrawingItself();
}

void FormCounter::StopDrawingItself() {
    painter_.reset();
    image_ = QImage();
    put_ = nullptr;
    setAttribute(Qt::WA_PaintOnScreen, false);
    update();
}

void FormCounter::PaintText(QPainter& painter, const QRect& rect) const {
    painter.fillRect(rect, palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::WindowText));
    if (!digitsReady_ || !AllDigits()) {
        painter.setFont(font());
        painter.drawText(rect, Qt::TextSingleLine | Qt::AlignLeft | Qt::AlignTop, text_);
        return;
    }
    QList<quint32> glyphs;
    QList<QPointF> positions;
    glyphs.reserve(text_.size());
    positions.reserve(text_.size());
    const qreal baseline = raw_.ascent();
    qreal x = 0;
    for (const QChar c : text_) {
        const int d = c.unicode() - u'0';
        glyphs.append(glyph_[d]);
        positions.append(QPointF(x, baseline));
        x += advance_[d];
    }
    QGlyphRun run;
    run.setRawFont(raw_);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    painter.drawGlyphRun(QPointF(0, 0), run);
}

void FormCounter::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        PrepareDigits();
        resize(sizeHint());
    }
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) update();
}

}  // namespace zor
