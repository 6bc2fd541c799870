#include "platform/real/RealtimeValve.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>

#include <QObject>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/os/Sys.h"
#include "platform/real/ThreadInfo.h"

namespace zor {

namespace {

std::atomic<pid_t> g_thread{0};
std::atomic<int> g_wakeFd{-1};
std::atomic<bool> g_opened{false};

}  // namespace

void RealtimeValve::Open(int) {
    const int saved = errno;
    const pid_t thread = g_thread.load(std::memory_order_relaxed);
    // RESET_ON_FORK kept: without privilege it cannot be taken off again, and
    // asking to would be refused along with the drop itself.
    if (thread > 0) (void)sys::Current().SetThreadScheduler(thread, SCHED_OTHER | SCHED_RESET_ON_FORK, 0);
    const int fd = g_wakeFd.load(std::memory_order_relaxed);
    if (fd >= 0 && !g_opened.exchange(true)) {
        const char byte = 1;
        (void)sys::Current().Write(fd, &byte, 1);
    }
    errno = saved;
}

RealtimeValve::RealtimeValve(std::function<void()> onDropped) : onDropped_(std::move(onDropped)) {
    sys::Sys& os = sys::Current();
    int fds[2] = {-1, -1};
    if (os.Pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "valve pipe: %s\n", sys::ErrorText(errno));
        return;
    }
    readEnd_ = sys::Fd(fds[0]);
    writeEnd_ = sys::Fd(fds[1]);
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_.Get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Drain(); });
    g_opened.store(false);
    g_wakeFd.store(writeEnd_.Get());
    g_thread.store(static_cast<pid_t>(CurrentThreadId()));

    struct sigaction action {};
    action.sa_handler = Open;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Kept until the process ends: a SIGXCPU's default action is to end it.
    if (os.SigAction(SIGXCPU, &action, nullptr) != 0)
        std::fprintf(stderr, "sigaction SIGXCPU: %s\n", sys::ErrorText(errno));
    sigset_t valve;
    sigemptyset(&valve);
    sigaddset(&valve, SIGXCPU);
    pthread_sigmask(SIG_UNBLOCK, &valve, nullptr);
}

RealtimeValve::~RealtimeValve() {
    // The handler stays (a late SIGXCPU is harmless); it has nothing to drop
    // or to tell any more.
    g_thread.store(0);
    g_wakeFd.store(-1);
    notifier_.reset();
}

void RealtimeValve::Drain() {
    char byte = 0;
    while (sys::Current().Read(readEnd_.Get(), &byte, 1) > 0) {
    }
    if (told_) return;
    told_ = true;
    notifier_->setEnabled(false);  // the handler writes once; nothing more to read
    if (onDropped_) onDropped_();
}

void BlockValveSignal() {
    sigset_t valve;
    sigemptyset(&valve);
    sigaddset(&valve, SIGXCPU);
    pthread_sigmask(SIG_BLOCK, &valve, nullptr);
}

}  // namespace zor
