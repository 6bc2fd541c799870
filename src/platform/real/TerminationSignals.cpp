#include "platform/real/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>

#include <QObject>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/real/ArrivedInput.h"
#include "platform/os/Sys.h"

namespace zor {

namespace {

constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

// The pipe's ends, made once and kept open until exit, so a handler running
// on another thread never writes to a descriptor closed (or reused) meanwhile.
std::atomic<int> g_wakeFd{-1};
int g_readFd = -1;

void OnSignal(int) {
    const int saved = errno;
    const int fd = g_wakeFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up; nothing is lost by dropping this one.
        (void)sys::Current().Write(fd, &byte, 1);
    }
    errno = saved;
}

// Installs the pipe and the handlers once; "" when all is in place, else what failed.
std::string InstallOnce() {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (g_readFd >= 0) return {};
    sys::Sys& os = sys::Current();
    int fds[2] = {-1, -1};
    if (os.Pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::string("signal pipe: ") + sys::ErrorText(errno);
    g_readFd = fds[0];
    g_wakeFd.store(fds[1]);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART: a read or write the keyer was in when the signal came goes on.
    action.sa_flags = SA_RESTART;
    std::string problems;
    for (const int signal : kSignals)
        if (os.SigAction(signal, &action, nullptr) != 0)
            problems += (problems.empty() ? "" : "; ") + std::string("sigaction ") + std::to_string(signal) + ": " +
                        sys::ErrorText(errno);
    return problems;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal, Notices* notices, ArrivedInput* first)
    : onSignal_(std::move(onSignal)), first_(first) {
    const std::string problem = InstallOnce();
    if (!problem.empty() && notices != nullptr) notices->Tell("zor: " + problem);
    if (g_readFd < 0) return;
    // A signal that came before this watcher (during start-up) is handled as
    // soon as the loop runs.
    notifier_ = std::make_unique<QSocketNotifier>(g_readFd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Drain(); });
    if (first_ != nullptr) first_->Watch(g_readFd, [this] { Drain(); });
}

TerminationSignals::~TerminationSignals() {
    if (first_ != nullptr && g_readFd >= 0) first_->Forget(g_readFd);
    notifier_.reset();
}

void TerminationSignals::Drain() {
    char buffer[64];
    bool any = false;
    while (sys::Current().Read(g_readFd, buffer, sizeof buffer) > 0) any = true;
    // Several signals before the loop came round are one request to stop.
    if (any && onSignal_) onSignal_();
}

void IgnoreBrokenPipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)sys::Current().SigAction(SIGPIPE, &ignore, nullptr);
}

}  // namespace zor
