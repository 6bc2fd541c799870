// The keyer thread: the keyer's core and the real platform, on an event loop
// of their own, so that nothing the view does (a slow paint, a stopped X
// server) can delay a key edge.
#pragma once

#include <QThread>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/form/Main.h"
#include "platform/real/RealPlatform.h"

namespace zor {

class KeyerThread : public QThread {
public:
    explicit KeyerThread(DesktopHooks hooks);
    ~KeyerThread() override;

    // Blocks until the platform and the window model exist; the model's design
    // may then be read until Begin. Returns the kernel id of the thread.
    int WaitConstructed();
    TFormMain& Form() { return *form_; }
    // Lets start-up run with view attached (the thread's own pointer; null: none).
    void Begin(FormView* view, std::function<void()> startedUp);
    // Runs input on the keyer thread, after the handler running now.
    void Post(std::function<void()> input);
    // Blocks until shut-down has run and the lines are at rest, or ms passed.
    bool WaitShutDown(int ms);
    // How long a shut-down keyer waits for a view that cannot end (its X
    // server stopped) before it ends the process without it.
    static constexpr int kViewGraceMs = 3000;
    // The view has ended; the thread may finish. Until then, once shut down,
    // it waits kViewGraceMs and then ends the process itself.
    void Release();
    // Whether this is the keyer thread.
    bool IsCurrent() const;

protected:
    void run() override;

private:
    DesktopHooks hooks_;
    QObject* context_ = nullptr;  // lives on the keyer thread; inputs are queued to it
    TFormMain* form_ = nullptr;
    FormView* view_ = nullptr;
    std::function<void()> startedUp_;
    int tid_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool constructed_ = false;
    bool begun_ = false;
    bool shutDown_ = false;
    bool released_ = false;
};

}  // namespace zor
