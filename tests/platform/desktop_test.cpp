// The Qt side of the platform: termination signals reach the UI thread, and
// the message box leaves the loop (and so the keying) running.
#include <gtest/gtest.h>
#include <signal.h>

#include <QMessageBox>
#include <QPointer>

#include "QtApp.h"
#include "app/QtDesktop.h"
#include "platform/real/TerminationSignals.h"

namespace zor::test {
namespace {

class TerminationSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(TerminationSignalTest, SignalCallsBackOnTheEventLoopAndTheHandlerStaysAfterwards) {
    App();
    int calls = 0;
    {
        TerminationSignals hook([&] { ++calls; });
        ASSERT_EQ(raise(GetParam()), 0);
        ASSERT_EQ(raise(GetParam()), 0);
        EXPECT_EQ(calls, 0) << "nothing runs inside the handler";
        EXPECT_TRUE(RunUntil([&] { return calls > 0; }));
        RunLoopFor(20);
        EXPECT_EQ(calls, 1) << "signals pending together are one request";
    }
    // After the keyer's shut-down a signal (a storm of them) must not kill
    // the process with a signal's status: the handler is still there.
    struct sigaction after {};
    sigaction(GetParam(), nullptr, &after);
    EXPECT_NE(after.sa_handler, SIG_DFL);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(raise(GetParam()), 0);
    RunLoopFor(20);
    EXPECT_EQ(calls, 1) << "no hook, no call";
    // The next hook (a keyer started again in this process) takes what came
    // meanwhile as one request, as a signal during start-up.
    int later = 0;
    TerminationSignals next([&] { ++later; });
    EXPECT_TRUE(RunUntil([&] { return later > 0; }));
    RunLoopFor(20);
    EXPECT_EQ(later, 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

TEST(QtMessageBoxTest, ShowsANonModalPlainTextBoxThatGoesAwayWhenClosed) {
    App();
    const std::string text = "Cannot write ZOR.INI: <b>Permission</b> denied & \xE9t\xE9";
    QtMessageBox().Show(text);

    QPointer<QMessageBox> box;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* candidate = qobject_cast<QMessageBox*>(widget)) box = candidate;
    ASSERT_FALSE(box.isNull()) << "Show returned without a box";
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Quorin ZOR"));
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), QString::fromUtf8("Cannot write ZOR.INI: <b>Permission</b> denied & \xC3\xA9t\xC3\xA9"));

    box->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(box.isNull());
}

}  // namespace
}  // namespace zor::test
