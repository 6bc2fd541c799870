#include "app/KeyerThread.h"

#include <QMetaObject>
#include <QObject>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "app/ProgramNotices.h"
#include "core/keyer/OperatorNotice.h"
#include "platform/Platform.h"
#include "platform/real/PulseAudio.h"
#include "platform/real/ThreadInfo.h"

namespace zor {

KeyerThread::KeyerThread(DesktopHooks hooks) : hooks_(std::move(hooks)) {}

KeyerThread::~KeyerThread() {
    Release();
    quit();
    wait();
}

int KeyerThread::WaitConstructed() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return constructed_ || shutDown_; });
    return tid_;
}

void KeyerThread::Begin(FormView* view, std::function<void()> startedUp) {
    std::lock_guard<std::mutex> lock(mutex_);
    view_ = view;
    startedUp_ = std::move(startedUp);
    begun_ = true;
    changed_.notify_all();
}

void KeyerThread::Post(std::function<void()> input) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (context_ == nullptr || shutDown_) return;
    QMetaObject::invokeMethod(context_, std::move(input), Qt::QueuedConnection);
}

bool KeyerThread::WaitShutDown(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return shutDown_; });
}

bool KeyerThread::IsCurrent() const { return QThread::currentThread() == this; }

void KeyerThread::run() {
    NameCurrentThread("zor-keyer");
    auto context = std::make_unique<QObject>();
    {
        RealPlatform real(hooks_);
        // A termination signal takes the same road as the Exit button:
        // volume back, lines at rest, settings saved. One that comes during
        // start-up is handled as soon as the event loop runs.
        real.OnTerminationSignal([] {
            if (FormMain != nullptr) FormMain->ButtonExitClick();
        });
        real.OnPriorityDropped([] {
            TellOperator("The keyer thread ran too long without a pause: it is back at normal priority, "
                         "and its key edges may come later on a busy computer");
        });
        // The volume put back at exit must be the one really found, so the
        // first reading from the sound server is awaited before start-up.
        real.Pulse().WaitReady(1000);
        InstallPlatform(real.Services());
        {
            TFormMain form;
            FormMain = &form;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                form_ = &form;
                context_ = context.get();
                tid_ = CurrentThreadId();
                constructed_ = true;
                changed_.notify_all();
                changed_.wait(lock, [this] { return begun_; });
            }
            form.AttachView(view_);
            form.FormCreate();
            if (startedUp_) startedUp_();
            if (!form.Exited()) exec();
            // Inputs still queued come too late: the keyer has shut down.
            {
                std::lock_guard<std::mutex> lock(mutex_);
                context_ = nullptr;
            }
            context.reset();
            // The restored volume was sent without waiting; make sure it arrived.
            real.Pulse().Flush(1000);
            form.AttachView(nullptr);
            FormMain = nullptr;
        }
        InstallPlatform(Platform{});
    }
    // The ports are closed now, their lines at rest.
    std::unique_lock<std::mutex> lock(mutex_);
    form_ = nullptr;
    shutDown_ = true;
    changed_.notify_all();
    // A view that cannot end (its X server stopped, the main thread blocked in
    // a write to it) must not keep the process: everything of the radio's is
    // done, so the process ends without it.
    if (!changed_.wait_for(lock, std::chrono::milliseconds(kViewGraceMs), [this] { return released_; })) {
        TellAndFinish("zor: the window does not answer; ending without it");
        std::_Exit(0);
    }
}

void KeyerThread::Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

}  // namespace zor
