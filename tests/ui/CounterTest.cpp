// The details panel's tick counter draws its digits its own way; on the
// screen it must be indistinguishable from the plain label beside it.
#include <QImage>
#include <QPainter>
#include <QPalette>

#include "UiFixture.h"
#include "ui/FormCounter.h"

namespace zor::test {
namespace {

// What a stretch of the form looks like on the screen.
QImage Shot(QWidget& form, const QRect& rect) { return form.grab(rect).toImage().convertToFormat(QImage::Format_RGB32); }

QImage Filled(const QSize& size, const QColor& colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

TEST_F(UiTest, TickCounterLooksLikeAPlainLabelOfTheSameText) {
    // A counter and a plain label sized to its text, side by side on a form
    // of the keyer's font and colours.
    QWidget host;
    host.setFont(window->font());
    host.setPalette(window->palette());
    host.setAutoFillBackground(true);
    host.resize(300, 60);
    FormCounter counter(&host);
    counter.move(10, 10);
    QLabel reference(&host);
    reference.setTextFormat(Qt::PlainText);
    reference.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    reference.move(10, 35);
    host.show();
    for (const char* text : {"0", "1", "9", "10", "47", "123", "2024", "99999", "1234567890", "2147483647", "7"}) {
        counter.SetText(QString::fromLatin1(text));
        reference.setText(QString::fromLatin1(text));
        reference.adjustSize();
        EXPECT_EQ(counter.Text(), QString::fromLatin1(text));
        ASSERT_EQ(counter.size(), reference.size()) << text;
        // A margin around both shows that nothing is left of a longer number.
        const QRect around(-3, -2, 120, counter.height() + 4);
        EXPECT_EQ(Shot(host, around.translated(counter.pos())), Shot(host, around.translated(reference.pos())))
            << text;
    }
}

TEST_F(UiTest, TickCounterDrawsOtherTextTheOrdinaryWay) {
    Start("[Initialize]\r\nShowDetails=1\r\n");
    auto* counter = Child<FormCounter>("Label_T100");
    ASSERT_NE(counter, nullptr);
    form->Label_T100.SetCaption("-1");
    EXPECT_EQ(counter->Text(), QString::fromLatin1("-1"));
    EXPECT_EQ(counter->width(), QFontMetrics(counter->font()).boundingRect(QString::fromLatin1("-1")).width());
    EXPECT_GT(counter->height(), 0);

    // Held against Qt's own text drawing, not against another counter: both
    // of those would go through the same code and agree even if it drew
    // nothing at all.
    const QImage shot = counter->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage expected(shot.size(), QImage::Format_RGB32);
    expected.setDevicePixelRatio(shot.devicePixelRatio());
    expected.fill(counter->palette().color(QPalette::Window));
    {
        QPainter painter(&expected);
        painter.setFont(counter->font());
        painter.setPen(counter->palette().color(QPalette::WindowText));
        painter.drawText(counter->rect(), Qt::TextSingleLine | Qt::AlignLeft | Qt::AlignTop, QString::fromLatin1("-1"));
    }
    ASSERT_NE(expected, Filled(expected.size(), counter->palette().color(QPalette::Window))) << "no text drawn for -1";
    EXPECT_EQ(shot, expected);
}

TEST_F(UiTest, TickCounterFollowsTheDetailsScan) {
    Start("[Initialize]\r\nShowDetails=1\r\n");
    auto* counter = Child<FormCounter>("Label_T100");
    ASSERT_NE(counter, nullptr);
    world.Run(world.Now() + 1000);
    EXPECT_EQ(counter->Text().toInt(), 20);
}

}  // namespace
}  // namespace zor::test
