// One QApplication for the whole test binary, on Qt's offscreen platform
// unless told otherwise, and helpers that run its event loop for a while.
#pragma once

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace zor::test {

inline QApplication& App() {
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "zor-qt-tests";
        static char* argv[] = {name, nullptr};
        // Never deleted: Qt objects of other tests may outlive any scope.
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Runs the event loop for about ms milliseconds.
inline void RunLoopFor(int ms) {
    App();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() holds, checked after every event, or
// until timeoutMs passed. Returns done().
inline bool RunUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    App();
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    while (!done() && deadline.isActive()) loop.processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

}  // namespace zor::test
