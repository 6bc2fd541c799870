#include "ui/FormCounter.h"

#include <cmath>

#include <QEvent>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QPainter>

namespace zor {

FormCounter::FormCounter(QWidget* parent) : QWidget(parent) {
    // Every pixel is painted here, so the form's background is not painted
    // beneath first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    PrepareDigits();
    resize(sizeHint());
}

FormCounter::~FormCounter() = default;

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
    // A new digit: the form repaints what the old size covered.
    if (size != this->size()) resize(size);
    update();
}

void FormCounter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintText(painter, rect());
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
