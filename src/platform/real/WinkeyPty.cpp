#include "platform/real/WinkeyPty.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/os/Sys.h"
#include "platform/real/FdWatch.h"
#include "platform/real/WinkeyLink.h"
#include "platform/real/WinkeyStream.h"

namespace zor {

namespace {

constexpr uint32_t kHostEvents = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;
// Reads of the hosts' events in one look at most: a program that opens the
// slave without end must not hold the keyer thread.
constexpr int kEventReadsPerLook = 4;

std::string Failed(const char* what, int error) {
    return std::string(WinkeyLink::kName) + ": " + what + " (" + sys::ErrorText(error) + ")";
}

}  // namespace

WinkeyPty::WinkeyPty(ArrivedInput* first) : first_(first) {}

WinkeyPty::~WinkeyPty() { Close(); }

bool WinkeyPty::MakeRaw(int fd) {
    sys::Sys& os = sys::Current();
    termios attributes{};
    if (os.TcGetAttr(fd, &attributes) != 0) return false;
    cfmakeraw(&attributes);
    attributes.c_cflag |= CLOCAL | CREAD;
    // A WinKeyer talks at 1200 baud; on a pty the speed is only what a host reads back.
    cfsetispeed(&attributes, B1200);
    cfsetospeed(&attributes, B1200);
    return os.TcSetAttr(fd, TCSANOW, &attributes) == 0;
}

std::string WinkeyPty::Open(const std::string&, Receiver onBytes) {
    Close();
    sys::Sys& os = sys::Current();
    sys::Fd master(os.OpenPt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master) return Failed("no pseudo-terminal", errno);
    if (os.GrantPt(master.Get()) != 0 || os.UnlockPt(master.Get()) != 0)
        return Failed("the pseudo-terminal cannot be unlocked", errno);
    char name[128];
    if (const int error = os.PtsName(master.Get(), name, sizeof name); error != 0)
        return Failed("the pseudo-terminal has no name", error);
    sys::Fd keeper(os.Open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!keeper) return Failed("the pseudo-terminal cannot be opened", errno);
    if (!MakeRaw(keeper.Get())) return Failed("the pseudo-terminal cannot be set raw", errno);
    master_ = std::move(master);
    keeper_ = std::move(keeper);
    slave_ = name;

    // Watched after the keeper's own open, so only the hosts' count.
    hostWatch_ = sys::Fd(os.InotifyInit(IN_NONBLOCK | IN_CLOEXEC));
    int watchError = hostWatch_ ? 0 : errno;
    if (hostWatch_ && os.InotifyAddWatch(hostWatch_.Get(), name, kHostEvents) < 0) {
        watchError = errno;
        hostWatch_.Reset();
    }
    if (!hostWatch_) {
        notice_ = std::string(WinkeyLink::kName) + ": hosts' opens cannot be watched (" + sys::ErrorText(watchError) +
                  "): a host may read what the keyer sent before it opened the line";
    } else {
        hostWatcher_ = std::make_unique<FdWatch>(hostWatch_.Get(), [this] { LookAtHosts(); });
    }
    stream_ = std::make_unique<WinkeyStream>(
        master_.Get(), WinkeyLink::kName, std::move(onBytes),
        [this](int error) {
            notice_ = std::string(WinkeyLink::kName) + ": the line failed (" +
                      (error != 0 ? sys::ErrorText(error) : "hang-up") + "); hosts cannot reach the keyer";
        },
        first_, [this] { LookAtHosts(); });
    return {};
}

void WinkeyPty::LookAtHosts() {
    if (!hostWatch_) return;
    sys::Sys& os = sys::Current();
    for (int n = 0; n < kEventReadsPerLook; ++n) {
        alignas(inotify_event) char buffer[4096];
        const ssize_t got = os.Read(hostWatch_.Get(), buffer, sizeof buffer);
        if (got <= 0) return;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            at += static_cast<ssize_t>(sizeof event + event.len);
            if ((event.mask & IN_Q_OVERFLOW) != 0) {
                // Opens and closes were lost: a host is taken to be there.
                if (hosts_ == 0) hosts_ = 1;
            } else if ((event.mask & IN_OPEN) != 0) {
                // The first host since the line was free: what the keyer sent
                // before it (into a slave nobody read) is not its business.
                if (hosts_ == 0) {
                    os.TcFlush(keeper_.Get(), TCIFLUSH);
                    MakeRaw(keeper_.Get());
                }
                ++hosts_;
            } else if ((event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0 && hosts_ > 0) {
                // A host's exclusive mode (CQRLOG's serial library sets it)
                // would outlive it on a slave the keyer holds, and refuse
                // every later host but root.
                if (--hosts_ == 0) os.Ioctl(keeper_.Get(), TIOCNXCL, nullptr);
            }
        }
    }
}

std::string WinkeyPty::TakeNotice() {
    std::string notice = std::exchange(notice_, {});
    const std::string more = stream_ ? stream_->TakeNotice() : std::string();
    if (!more.empty()) notice = notice.empty() ? more : notice + "; " + more;
    return notice;
}

void WinkeyPty::Send(const std::string& bytes) {
    if (!stream_) return;
    // No host has the line: a serial port nobody opened drops what comes too.
    if (hostWatch_ && hosts_ == 0) return;
    stream_->Send(bytes);
}

void WinkeyPty::Close() {
    stream_.reset();
    hostWatcher_.reset();
    hostWatch_.Reset();
    keeper_.Reset();
    master_.Reset();
    slave_.clear();
    hosts_ = 0;
}

}  // namespace zor
