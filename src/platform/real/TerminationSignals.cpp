#include "platform/real/TerminationSignals.h"

#include <fcntl.h>

#include <QObject>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/real/ArrivedInput.h"
#include "platform/real/Sys.h"

namespace zor {

namespace {

constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_wakeFd{-1};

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

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal, ArrivedInput* first)
    : onSignal_(std::move(onSignal)), first_(first) {
    sys::Sys& os = sys::Current();
    int fds[2] = {-1, -1};
    if (os.Pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "signal pipe: %s\n", sys::ErrorText(errno));
        return;
    }
    readEnd_ = sys::Fd(fds[0]);
    writeEnd_ = sys::Fd(fds[1]);
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_.Get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Drain(); });
    if (first_ != nullptr) first_->Watch(readEnd_.Get(), [this] { Drain(); });
    g_wakeFd.store(writeEnd_.Get());

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART: a read or write the keyer was in when the signal came goes on.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        installed_[i] = os.SigAction(kSignals[i], &action, &previous_[i]) == 0;
        if (!installed_[i]) std::fprintf(stderr, "sigaction %d: %s\n", kSignals[i], sys::ErrorText(errno));
    }
}

TerminationSignals::~TerminationSignals() {
    for (int i = 0; i < 3; ++i)
        if (installed_[i]) sys::Current().SigAction(kSignals[i], &previous_[i], nullptr);
    g_wakeFd.store(-1);
    if (first_ != nullptr) first_->Forget(readEnd_.Get());
    notifier_.reset();
}

void TerminationSignals::Drain() {
    char buffer[64];
    bool any = false;
    while (sys::Current().Read(readEnd_.Get(), buffer, sizeof buffer) > 0) any = true;
    // Several signals before the loop came round are one request to stop.
    if (any && onSignal_) onSignal_();
}

}  // namespace zor
