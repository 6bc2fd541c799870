// What the window hands the keyer: clicks, accelerators, the close box and
// the user's drags, and nothing else.
#include <QTest>
#include <QWindow>

#include "UiFixture.h"
#include "core/keyer/KeyerRecords.h"

namespace zor::test {
namespace {

class ShownWindowTest : public UiTest {
protected:
    void Show(const std::string& settings = "") {
        Start(settings);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        NewTrace();
    }
};

TEST_F(UiTest, AbortAndExitButtonsRunTheirHandlers) {
    Start();
    Button("ButtonAbort")->click();
    const auto abort = NewTrace();
    EXPECT_NE(std::find(abort.begin(), abort.end(), "lamp 0 red"), abort.end());
    EXPECT_NE(std::find(abort.begin(), abort.end(), "ptt off"), abort.end());
    EXPECT_FALSE(world.QuitCalled());

    Button("ButtonExit")->click();
    EXPECT_TRUE(NewTraceHas("save"));
    EXPECT_TRUE(world.QuitCalled());
}

TEST_F(UiTest, ManualButtonsDoNothingInTheCompactWindow) {
    Start();
    for (const char* name : {"Button_PTT", "Button_Key", "Button_Clear"}) {
        Button(name)->click();
        EXPECT_EQ(NewTrace(), std::vector<std::string>{}) << name;
    }
}

TEST_F(UiTest, ManualButtonsDriveTheLinesWithDetailsShown) {
    Start("[Initialize]\r\nShowDetails=1\r\n");
    Button("Button_PTT")->click();
    EXPECT_TRUE(NewTraceHas("ptt on"));
    Button("Button_Key")->click();
    EXPECT_TRUE(NewTraceHas("key down"));
    Button("Button_Clear")->click();
    EXPECT_TRUE(NewTraceHas("ptt off"));
}

TEST_F(UiTest, CloseBoxRunsShutDownOnceAndTheWindowStaysUntilTheEnd) {
    Start();
    window->show();
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(world.QuitCalled());
    const auto first = NewTrace();
    EXPECT_EQ(std::count(first.begin(), first.end(), "exit"), 1);
    // As the application ends, Qt closes its windows: that close goes through
    // and does not run shut-down again.
    EXPECT_TRUE(window->close());
    EXPECT_EQ(NewTrace(), std::vector<std::string>{});
}

TEST_F(ShownWindowTest, TabGoesFromAbortToExitAndSkipsTheManualButtons) {
    Show("[Initialize]\r\nShowDetails=1\r\n");
    EXPECT_EQ(QApplication::focusWidget(), Button("ButtonAbort"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Button("ButtonExit"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Button("ButtonAbort"));
    for (const char* name : {"Button_PTT", "Button_Key", "Button_Clear"})
        EXPECT_FALSE(Button(name)->focusPolicy() & Qt::TabFocus) << name;
}

TEST_F(ShownWindowTest, AcceleratorsReachTheHandlers) {
    Show();
    // Alt+P reaches the PTT button even in the compact window, which then does nothing.
    QTest::keyClick(window.get(), Qt::Key_P, Qt::AltModifier);
    QTest::qWait(300);
    EXPECT_EQ(NewTrace(), std::vector<std::string>{});
    QTest::keyClick(window.get(), Qt::Key_A, Qt::AltModifier);
    EXPECT_TRUE(WaitFor([&] { return NewTraceHas("ptt off"); }));
    QTest::keyClick(window.get(), Qt::Key_X, Qt::AltModifier);
    EXPECT_TRUE(WaitFor([&] { return world.QuitCalled(); }));
}

TEST_F(ShownWindowTest, DetailsAcceleratorsKeyTheLines) {
    Show("[Initialize]\r\nShowDetails=1\r\n");
    QTest::keyClick(window.get(), Qt::Key_P, Qt::AltModifier);
    EXPECT_TRUE(WaitFor([&] { return NewTraceHas("ptt on"); }));
    QTest::keyClick(window.get(), Qt::Key_K, Qt::AltModifier);
    EXPECT_TRUE(WaitFor([&] { return NewTraceHas("key down"); }));
    QTest::keyClick(window.get(), Qt::Key_C, Qt::AltModifier);
    EXPECT_TRUE(WaitFor([&] { return NewTraceHas("ptt off"); }));
}

TEST_F(ShownWindowTest, UserDragMovesTheKeyersWindowPosition) {
    Show();
    window->windowHandle()->setFramePosition(QPoint(100, 200));
    ASSERT_TRUE(WaitFor([&] { return form->Left() == 100 && form->Top() == 200; }));
    QTest::qWait(50);
    EXPECT_EQ(NewTrace(), std::vector<std::string>{"window 100 200 276 91"});
}

TEST_F(ShownWindowTest, MoveAskedByTheKeyerIsNotEchoedBack) {
    Show();
    form->SetBounds(300, 400, 276, 91);
    EXPECT_TRUE(WaitFor([&] { return window->pos() == QPoint(300, 400); }));
    QTest::qWait(50);
    EXPECT_EQ(NewTrace(), std::vector<std::string>{"window 300 400 276 91"});
    EXPECT_EQ(form->Left(), 300);
    EXPECT_EQ(form->Top(), 400);
}

}  // namespace
}  // namespace zor::test
