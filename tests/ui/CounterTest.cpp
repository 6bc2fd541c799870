// The details panel's tick counter draws its digits its own way; on the
// screen it must be indistinguishable from the plain label beside it.
#include <QImage>
#include <QPalette>

#include "UiFixture.h"
#include "ui/FormCounter.h"

namespace zor::test {
namespace {

// What a stretch of the form looks like on the screen.
QImage Shot(QWidget& form, const QRect& rect) { return form.grab(rect).toImage().convertToFormat(QImage::Format_RGB32); }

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
