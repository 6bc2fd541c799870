#include "platform/real/ParallelGuard.h"

#include <linux/ppdev.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/shared/PortTable.h"
#include "platform/os/Sys.h"

namespace zor {

namespace {

// Guards told to finish and not yet collected. Touched on the keyer thread
// only.
std::vector<pid_t> g_finished;

// In the child: everything but the two descriptors it needs is closed, so a
// guard holds no socket, display connection or lock of the keyer's (a
// restarted keyer finds its listen port free).
void CloseAllBut(sys::Sys& os, int a, int b) {
    const unsigned low = static_cast<unsigned>(std::min(a, b)), high = static_cast<unsigned>(std::max(a, b));
    if (low > 0) os.CloseRange(0, low - 1);
    if (high > low + 1) os.CloseRange(low + 1, high - 1);
    os.CloseRange(high + 1, ~0U);
}

[[noreturn]] void RunChild(sys::Sys& os, int fromKeyer, int deviceFd, bool readModifyWrite) {
    // A terminal's Ctrl-C or a service stop signals the whole group: the
    // guard outlives the keyer's orderly end by its byte, and its crash by
    // the end of file, never by a signal meant for the keyer.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) os.SigAction(signal, &ignore, nullptr);
    CloseAllBut(os, fromKeyer, deviceFd);
    GuardParallelPort(fromKeyer, deviceFd, readModifyWrite);
    os.Exit(0);
    std::_Exit(0);  // a stand-in's Exit that returned
}

}  // namespace

ParallelGuard ParallelGuard::Start(int deviceFd, bool readModifyWrite, std::string& why) {
    sys::Sys& os = sys::Current();
    ReapEndedGuards();
    ParallelGuard guard;
    int ends[2] = {-1, -1};
    if (os.SocketPair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        why = std::string("socketpair: ") + sys::ErrorText(errno);
        return guard;
    }
    sys::Fd keyerEnd(ends[0]), guardEnd(ends[1]);
    const pid_t pid = os.Fork();
    if (pid < 0) {
        why = std::string("fork: ") + sys::ErrorText(errno);
        return guard;
    }
    if (pid == 0) RunChild(os, guardEnd.Get(), deviceFd, readModifyWrite);
    guard.keyerEnd_ = std::move(keyerEnd);
    guard.pid_ = pid;
    return guard;
}

ParallelGuard::~ParallelGuard() { Finish(); }

ParallelGuard::ParallelGuard(ParallelGuard&& other) noexcept
    : keyerEnd_(std::move(other.keyerEnd_)), pid_(std::exchange(other.pid_, 0)) {}

ParallelGuard& ParallelGuard::operator=(ParallelGuard&& other) noexcept {
    if (this != &other) {
        Finish();
        keyerEnd_ = std::move(other.keyerEnd_);
        pid_ = std::exchange(other.pid_, 0);
    }
    return *this;
}

void ParallelGuard::Finish() {
    if (pid_ <= 0) return;
    // One byte into an empty socket never blocks; a guard already gone
    // (killed by hand) gives EPIPE, not SIGPIPE.
    const char done = 'r';
    sys::Current().SendTo(keyerEnd_.Get(), &done, 1, MSG_NOSIGNAL | MSG_DONTWAIT, nullptr, 0);
    keyerEnd_.Reset();
    g_finished.push_back(std::exchange(pid_, 0));
    ReapEndedGuards();
}

void GuardParallelPort(int fromKeyer, int deviceFd, bool readModifyWrite) {
    sys::Sys& os = sys::Current();
    for (;;) {
        char byte = 0;
        const ssize_t got = os.Read(fromKeyer, &byte, 1);
        if (got > 0) return;  // released in order
        if (got == 0) break;  // the keyer is gone
        // A read that fails tells nothing of the keyer: the port is left as
        // it is rather than cut a transmission under way.
        if (errno != EINTR) return;
    }
    // The claim is the shared description's, so it outlived the keyer; a
    // port the keyer released already answers EINVAL and is not touched.
    unsigned char control = 0;
    if (readModifyWrite && os.Ioctl(deviceFd, PPRCONTROL, &control) != 0) return;
    unsigned char rest = ParallelRestControl(readModifyWrite, control);
    if (os.Ioctl(deviceFd, PPWCONTROL, &rest) != 0) return;
    if (!readModifyWrite) {
        unsigned char data = 0;
        os.Ioctl(deviceFd, PPWDATA, &data);
    }
}

void ReapEndedGuards() {
    sys::Sys& os = sys::Current();
    std::erase_if(g_finished, [&os](pid_t pid) {
        const pid_t got = os.WaitPid(pid, nullptr, WNOHANG);
        return got == pid || (got < 0 && errno == ECHILD);
    });
}

}  // namespace zor
