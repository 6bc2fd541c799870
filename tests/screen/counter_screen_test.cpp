// The details panel's tick counter drawing itself on its own X window: what
// the X server holds must be what a plain label of the same text shows, and
// the counter must fall back to Qt's painting when it cannot draw itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QWidget>

#include "Xvfb.h"
#include "platform/real/XcbWindowImage.h"
#include "ui/FormCounter.h"

namespace zor::test {
namespace {

class CounterScreenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new Xvfb;
        startError_ = server_->Start();
        if (!startError_.empty()) return;
        setenv("DISPLAY", server_->Display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("QT_XCB_NO_MITSHM", "1", 1);  // as the program runs
        QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
        static int argc = 1;
        static char name[] = "zor-screen-tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        ASSERT_EQ(startError_, "");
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

    // A plain label of the counter's kind, at (10, y), for the counter to be
    // held against.
    QLabel* Reference(int y) {
        auto* label = new QLabel(host_.get());
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->move(10, y);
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

    static inline Xvfb* server_ = nullptr;
    static inline std::string startError_;
    static inline QApplication* app_ = nullptr;
    std::unique_ptr<QWidget> host_;
};

TEST_F(CounterScreenTest, DrawsOnItsOwnWindowExactlyAsAPlainLabelShows) {
    int puts = 0;
    auto* counter = new FormCounter(host_.get(), [&puts](WId window, const QImage& image) {
        ++puts;
        return PutWindowImage(window, image);
    });
    counter->move(10, 10);
    auto* painted = new FormCounter(host_.get());  // painted through Qt
    painted->move(10, 35);
    QLabel* reference = Reference(60);
    ShowHost();

    ASSERT_NE(counter->internalWinId(), 0u);
    EXPECT_EQ(reference->internalWinId(), 0u) << "the counter's window made its siblings native too";
    EXPECT_EQ(painted->internalWinId(), 0u);
    for (const char* text : {"1", "9", "10", "47", "123", "2024", "99999", "7", "-1", "1234567890"}) {
        const QString q = QString::fromLatin1(text);
        const int before = puts;
        SetBoth(counter, reference, q);
        painted->SetText(q);
        const QImage drawn = Around(counter);
        EXPECT_TRUE(counter->DrawsItself()) << text;
        EXPECT_GT(puts, before) << text;
        EXPECT_EQ(drawn, Around(painted)) << text;
        // Text that is not all digits is laid out the ordinary way and sized
        // to its ink, not as a label sizes itself.
        if (q.front().isDigit()) {
            EXPECT_EQ(drawn, Around(reference)) << text;
        }
    }
}

TEST_F(CounterScreenTest, ExposedAgainItDrawsItselfAgain) {
    auto* counter = new FormCounter(host_.get(), PutWindowImage);
    counter->move(10, 10);
    QLabel* reference = Reference(35);
    ShowHost();
    SetBoth(counter, reference, QStringLiteral("42"));
    // Unmapped and mapped again, the window's old pixels are gone.
    host_->hide();
    QCoreApplication::processEvents();
    ShowHost();
    EXPECT_EQ(Around(counter, 60), Around(reference, 60));
}

TEST_F(CounterScreenTest, FallsBackToQtWhenItCannotDrawItself) {
    int tries = 0;
    auto* counter = new FormCounter(host_.get(), [&tries](WId, const QImage&) {
        ++tries;
        return false;
    });
    counter->move(10, 10);
    QLabel* reference = Reference(35);
    ShowHost();
    SetBoth(counter, reference, QStringLiteral("815"));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(counter->DrawsItself());
    const int triedOnce = tries;
    EXPECT_GE(triedOnce, 1);
    SetBoth(counter, reference, QStringLiteral("816"));
    EXPECT_EQ(tries, triedOnce) << "a put that failed is not tried again";
    EXPECT_EQ(Around(counter, 60), Around(reference, 60));
}

}  // namespace
}  // namespace zor::test
