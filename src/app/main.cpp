// The program: the keyer on its own thread, and its window (or, headless, none).

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QMetaObject>
#include <QPointer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/KeyerThread.h"
#include "app/Options.h"
#include "app/ProgramNotices.h"
#include "app/ViewBridge.h"
#include "core/form/Main.h"
#include "platform/shared/Cp1252.h"
#include "platform/os/ClockWait.h"
#include "platform/real/DisplayProbe.h"
#include "app/QtDesktop.h"
#include "platform/real/RealtimeValve.h"
#include "platform/real/StationLock.h"
#include "platform/real/TerminationSignals.h"
#include "platform/real/ThreadPriority.h"
#include "ui/FormWidget.h"

namespace {

zor::KeyerThread* g_keyer = nullptr;

// The process is ending without the keyer's own shut-down: Qt ends it with
// exit(1) when the X connection breaks. The keyer thread still runs: it shuts
// down first (lines at rest, volume back, settings saved), boundedly.
void ShutDownBeforeExit() {
    zor::KeyerThread* keyer = g_keyer;
    if (keyer == nullptr || keyer->IsCurrent()) return;
    keyer->Post([] {
        if (zor::FormMain != nullptr) zor::FormMain->ButtonExitClick();
    });
    if (keyer->WaitShutDown(5000)) zor::TellAndFinish("zor: the keyer has shut down, the radio lines are at rest");
}

// Asks real-time priority for the keyer thread (never for this one) and says
// once what it got.
void RaiseKeyerPriority(int tid) {
    const zor::PriorityGrant grant = zor::RaiseThreadPriority(tid);
    zor::ProgramNotices().Tell(grant.text);
}

// Priority comes once start-up is over: reading ZOR.INI, opening the port and
// the first settings are ordinary work, and at real-time priority a long
// start-up would meet the RLIMIT_RTTIME kill. Called on the keyer thread;
// the asking, which waits on rtkit, is done on this one.
void RaiseKeyerPriorityLater(int tid) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [tid] { RaiseKeyerPriority(tid); },
                              Qt::QueuedConnection);
}

// Headless, a message box's text is a line on standard error.
class NoticeMessageBox : public zor::MessageBox {
public:
    void Show(const std::string& text) override { zor::ProgramNotices().Tell("zor: " + zor::Cp1252ToUtf8(text)); }
};

// A box asked for on the keyer thread is shown on this (the main) thread,
// queued: the keyer never waits for it.
class MainThreadMessageBox : public zor::MessageBox {
public:
    void Show(const std::string& text) override {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [text] { zor::QtMessageBox().Show(text); },
                                  Qt::QueuedConnection);
    }
};

int RunHeadless(int argc, char* argv[], const std::string& dir, bool locked) {
    QCoreApplication app(argc, argv);
    zor::DesktopHooks hooks;
    hooks.clipboard = false;
    hooks.directory = dir;
    hooks.stationLocked = locked;
    hooks.notices = &zor::ProgramNotices();
    NoticeMessageBox messageBox;
    hooks.messageBox = &messageBox;
    hooks.quit = [] {
        QThread::currentThread()->exit(0);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); },
                                  Qt::QueuedConnection);
    };
    zor::KeyerThread keyer(hooks);
    g_keyer = &keyer;
    keyer.start();
    const int tid = keyer.WaitConstructed();
    zor::HeadlessView view;
    keyer.Begin(&view, [tid] { RaiseKeyerPriorityLater(tid); });
    app.exec();
    keyer.Release();
    keyer.wait();
    g_keyer = nullptr;
    return 0;
}

int RunWithWindow(int argc, char* argv[], const std::string& dir, bool locked) {
    // The clipboard is read through X11, so the program is an X client under
    // XWayland too: Wayland lets only the focused window read the clipboard,
    // and the keyer is hardly ever focused while the logger runs.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    const std::string problem = zor::DisplayProblem();
    if (!problem.empty()) {
        zor::ProgramNotices().Tell("zor: " + problem +
                                   ": the window needs an X display (DISPLAY); zor --headless runs without one");
        return 1;
    }
    // With MIT-SHM, Qt waits for the X server to finish reading the last frame
    // before it paints the same place again (see docs/ARCHITECTURE.md).
    if (qEnvironmentVariableIsEmpty("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");

    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quorin-zor.svg")));
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(zor::kAppTitle));
    // Only the keyer's own shut-down ends the program, never Qt on its own.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    QPointer<zor::FormWidget> window;
    zor::DesktopHooks hooks;
    hooks.notices = &zor::ProgramNotices();
    hooks.directory = dir;
    hooks.stationLocked = locked;
    hooks.screen = zor::QtScreen().PrimarySize();
    MainThreadMessageBox messageBox;
    hooks.messageBox = &messageBox;
    hooks.quit = [&window] {
        QThread::currentThread()->exit(0);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&window] {
                if (window) window->AllowClose();
                QCoreApplication::quit();
            },
            Qt::QueuedConnection);
    };

    zor::KeyerThread keyer(hooks);
    g_keyer = &keyer;
    std::atexit(ShutDownBeforeExit);
    keyer.start();
    const int tid = keyer.WaitConstructed();
    // The keyer thread waits while the window is built from the model's design.
    auto widget = std::make_unique<zor::FormWidget>(keyer.Form(), nullptr,
                                                    [&keyer](std::function<void()> input) { keyer.Post(std::move(input)); });
    window = widget.get();
    zor::ViewBridge bridge(widget.get());
    // Start-up sizes and places the window and may move it to the saved
    // position; showing it afterwards maps it once, where and as big as it
    // belongs, instead of flashing the tall design size first.
    keyer.Begin(&bridge, [&window, tid] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&window] {
                if (window) window->show();
            },
            Qt::QueuedConnection);
        RaiseKeyerPriorityLater(tid);
    });

    app.exec();
    keyer.Release();
    keyer.wait();
    g_keyer = nullptr;
    // Qt's teardown waits for its X event reader, which a stopped X server
    // holds for good. The keyer is done with the radio by now: past a grace
    // the process ends without the rest of the teardown.
    std::thread([] {
        // To a deadline: a storm of signals must not stretch the grace.
        zor::ClockWait().Sleep(zor::KeyerThread::kViewGraceMs);
        zor::TellAndFinish("zor: the window does not close; ending without it");
        std::_Exit(0);
    }).detach();
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    zor::IgnoreBrokenPipes();
    // Before any thread starts: only the keyer thread takes SIGXCPU.
    zor::BlockValveSignal();
    const zor::Options options = zor::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!options.error.empty()) {
        std::fprintf(stderr, "zor: %s\n%s", options.error.c_str(), zor::UsageText().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(zor::UsageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("Quorin ZOR %s\n", zor::kVersion);
        return 0;
    }
    // The station directory is given to the platform; the process stays
    // where it was started.
    if (!options.dir.empty()) {
        const std::string problem = zor::StationDirectoryProblem(options.dir);
        if (!problem.empty()) {
            std::fprintf(stderr, "zor: --dir %s: %s\n", options.dir.c_str(), problem.c_str());
            return 2;
        }
    }
    // Before anything else touches the station: a second keyer there ends
    // here, having opened no port.
    const zor::StationLock station = zor::TakeStationDirectory(options.dir);
    if (!station.text.empty()) std::fprintf(stderr, "zor: %s\n", station.text.c_str());
    if (station.refused) return zor::kExitHeld;
    zor::ProgramNotices();
    zor::RouteQtMessages();
    // An empty text: the lock is this keyer's.
    const bool locked = station.text.empty();
    const int code = options.headless ? RunHeadless(argc, argv, options.dir, locked)
                                      : RunWithWindow(argc, argv, options.dir, locked);
    zor::ProgramNotices().Finish(zor::StderrNotices::kFinishMs);
    return code;
}
