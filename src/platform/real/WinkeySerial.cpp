#include "platform/real/WinkeySerial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os/Sys.h"
#include "platform/real/FdWatch.h"
#include "platform/real/LockHolder.h"
#include "platform/real/WinkeyStream.h"

namespace zor {

namespace {

// UNIX98 pseudo-terminal slaves (/dev/pts/N): their exclusive mode outlives
// a killed keyer while the other side stays open, and would refuse a restart.
constexpr unsigned kPtySlaveMajorFirst = 136, kPtySlaveMajorLast = 143;

}  // namespace

WinkeySerial::WinkeySerial(ArrivedInput* first) : first_(first) {}

WinkeySerial::~WinkeySerial() { Close(); }

std::string WinkeySerial::Open(const std::string& setting, Receiver onBytes) {
    Close();
    path_ = setting;
    onBytes_ = std::move(onBytes);
    const std::string failure = Attach();
    if (failure.empty()) return {};
    if (lasting_) {
        path_.clear();
        return "WinKeyer " + setting + ": " + failure;
    }
    StartRetrying();
    notice_ = "WinKeyer " + path_ + ": " + failure + "; looking for it every second";
    return {};
}

std::string WinkeySerial::Attach() {
    sys::Sys& os = sys::Current();
    lasting_ = false;
    // Opening a tty raises its DTR and RTS: a port another keyer holds, or
    // this keyer's own keying port, is never opened at all.
    if (struct stat named {}; os.Stat(path_.c_str(), &named) == 0) {
        const pid_t holder = FlockHolder(named);
        if (holder == ::getpid()) {
            lasting_ = true;
            return "the keyer keys the radio on it";
        }
        if (holder != 0) return "in use by " + HolderText(holder);
    }
    sys::Fd fd(os.Open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        std::string why = sys::ErrorText(error);
        if (error == EACCES)
            why += "; the user needs the dialout group (sudo adduser $USER dialout, then log in again)";
        return why;
    }
    if (os.Flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        struct stat status {};
        return "in use by " + HolderText(os.Fstat(fd.Get(), &status) == 0 ? FlockHolder(status) : 0);
    }
    termios attributes{};
    if (os.TcGetAttr(fd.Get(), &attributes) != 0) {
        lasting_ = errno == ENOTTY;
        return lasting_ ? std::string("not a serial port")
                        : "cannot read the line settings (" + std::string(sys::ErrorText(errno)) + ")";
    }
    struct stat opened {};
    const bool pty = os.Fstat(fd.Get(), &opened) == 0 && S_ISCHR(opened.st_mode) &&
                     ::major(opened.st_rdev) >= kPtySlaveMajorFirst && ::major(opened.st_rdev) <= kPtySlaveMajorLast;
    exclusive_ = !pty && os.Ioctl(fd.Get(), TIOCEXCL, nullptr) == 0;
    // 1200 baud 8N2, raw, no flow control; carrier does not matter.
    cfmakeraw(&attributes);
    attributes.c_cflag &= ~(CSIZE | PARENB | CRTSCTS);
    attributes.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
    cfsetispeed(&attributes, B1200);
    cfsetospeed(&attributes, B1200);
    if (os.TcSetAttr(fd.Get(), TCSANOW, &attributes) != 0) {
        const int error = errno;
        if (exclusive_) os.Ioctl(fd.Get(), TIOCNXCL, nullptr);
        exclusive_ = false;
        return "cannot set the line settings (" + std::string(sys::ErrorText(error)) + ")";
    }
    // What came before the keyer had the port is no host's of now.
    os.TcFlush(fd.Get(), TCIOFLUSH);
    port_ = std::move(fd);
    stream_ = std::make_unique<WinkeyStream>(
        port_.Get(), "WinKeyer " + path_, onBytes_, [this](int error) { Lost(error); }, first_);
    return {};
}

void WinkeySerial::Lost(int error) {
    notice_ = "WinKeyer " + path_ + ": lost (" + (error != 0 ? sys::ErrorText(error) : "hang-up") +
              "); looking for it every second";
    // Called from the stream's own read, which touches nothing after it.
    stream_.reset();
    port_.Reset();
    exclusive_ = false;
    StartRetrying();
}

void WinkeySerial::StartRetrying() {
    sys::Sys& os = sys::Current();
    retryTimer_ = sys::Fd(os.TimerFdCreate(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    itimerspec every{};
    every.it_value.tv_sec = kRetrySeconds;
    every.it_interval.tv_sec = kRetrySeconds;
    if (!retryTimer_ || os.TimerFdSetTime(retryTimer_.Get(), 0, &every, nullptr) != 0) {
        retryTimer_.Reset();
        return;
    }
    retryWatch_ = std::make_unique<FdWatch>(retryTimer_.Get(), [this] { TryAgain(); });
}

void WinkeySerial::TryAgain() {
    uint64_t count = 0;
    if (sys::Current().Read(retryTimer_.Get(), &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return;
    if (!Attach().empty()) return;
    // Not destroyed inside its own notifier's signal: stopped, then let go.
    retryWatch_->SetEnabled(false);
    retryTimer_.Reset();
    notice_ = "WinKeyer " + path_ + ": open again";
}

std::string WinkeySerial::TakeNotice() {
    std::string notice = std::exchange(notice_, {});
    const std::string more = stream_ ? stream_->TakeNotice() : std::string();
    if (!more.empty()) notice = notice.empty() ? more : notice + "; " + more;
    return notice;
}

void WinkeySerial::Send(const std::string& bytes) {
    if (stream_) stream_->Send(bytes);
}

void WinkeySerial::Close() {
    stream_.reset();
    retryWatch_.reset();
    retryTimer_.Reset();
    if (port_ && exclusive_) sys::Current().Ioctl(port_.Get(), TIOCNXCL, nullptr);
    exclusive_ = false;
    port_.Reset();
    path_.clear();
    onBytes_ = nullptr;
}

}  // namespace zor
