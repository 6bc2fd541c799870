// The details panel's tick counter, which paints its digits itself: what the X
// server holds must be what a plain label of the same text shows.
#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "ScreenApp.h"
#include "ui/FormCounter.h"

namespace zor::test {
namespace {

class CounterScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ScreenStartError(), "");
        // The keyer's face: an 11-pixel semi-condensed sans serif.
        QFont font(QStringLiteral("Sans Serif"));
        font.setStyleHint(QFont::SansSerif);
        font.setPixelSize(11);
        font.setStretch(QFont::SemiCondensed);
        host_ = std::make_unique<QWidget>();
        host_->setFont(font);
        host_->setAutoFillBackground(true);
        host_->resize(300, 90);
    }

    // What the X server shows of the host window there.
    QImage Screen(const QRect& rect) {
        QCoreApplication::processEvents();
        return host_->screen()
            ->grabWindow(host_->winId(), rect.x(), rect.y(), rect.width(), rect.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    void ShowHost() {
        host_->show();
        QElapsedTimer waited;
        waited.start();
        while (!host_->windowHandle()->isExposed() && waited.elapsed() < 5000) QCoreApplication::processEvents();
        ASSERT_TRUE(host_->windowHandle()->isExposed());
        // Let the first paint of everything reach the server.
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    }

    // A plain label of the counter's kind, at (8, y), for the counter to be
    // held against. Both stand on whole pixels of the screen at every scale
    // factor (multiples of 4), or the same text would be drawn at different
    // fractions of a pixel.
    QLabel* Reference(int y) {
        auto* label = new QLabel(host_.get());
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->move(8, y);
        return label;
    }
    static void SetBoth(FormCounter* counter, QLabel* reference, const QString& text) {
        counter->SetText(text);
        reference->setText(text);
        reference->adjustSize();
    }
    // The screen around a widget: a margin shows that nothing is left of a
    // longer number.
    QImage Around(const QWidget* widget, int width = 120) {
        return Screen(QRect(-3, -2, width, widget->height() + 4).translated(widget->pos()));
    }

    std::unique_ptr<QWidget> host_;
};

TEST_F(CounterScreenTest, ShowsExactlyWhatAPlainLabelShows) {
    auto* counter = new FormCounter(host_.get());
    counter->move(8, 8);
    QLabel* reference = Reference(36);
    ShowHost();
    for (const char* text : {"1", "9", "10", "47", "123", "2024", "99999", "7", "1234567890"}) {
        SetBoth(counter, reference, QString::fromLatin1(text));
        EXPECT_EQ(Around(counter), Around(reference)) << text;
    }
}

TEST_F(CounterScreenTest, ExposedAgainItShowsItsNumberAgain) {
    auto* counter = new FormCounter(host_.get());
    counter->move(8, 8);
    QLabel* reference = Reference(36);
    ShowHost();
    SetBoth(counter, reference, QStringLiteral("42"));
    host_->hide();
    QCoreApplication::processEvents();
    ShowHost();
    EXPECT_EQ(Around(counter, 60), Around(reference, 60));
}

}  // namespace
}  // namespace zor::test
