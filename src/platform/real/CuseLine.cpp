#include "platform/real/CuseLine.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os/Sys.h"
#include "platform/real/CuseSession.h"
#include "platform/real/FdWatch.h"
#include "platform/real/WinkeyStream.h"

namespace zor {

namespace {

// How long Open waits for the kernel to make the node, and how often it looks.
constexpr int kNodeWaitMs = 2000;
constexpr long kNodeLookNs = 5'000'000;

}  // namespace

CuseLine::CuseLine(ArrivedInput* first) : first_(first) {}

CuseLine::~CuseLine() { Close(); }

std::string CuseLine::Open(const std::string&, Receiver onBytes) {
    Close();
    sys::Sys& os = sys::Current();
    int pair[2];
    if (os.SocketPair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        return std::string("CUSE: ") + sys::ErrorText(errno);
    sys::Fd mine(pair[0]);
    sys::Fd theirs(pair[1]);
    ++opened_;
    std::string name = kNamePrefix + std::to_string(getpid());
    if (opened_ > 1) name.append("-").append(std::to_string(opened_));
    std::string failure;
    std::unique_ptr<CuseSession> session = CuseSession::Start(name, std::move(theirs), failure);
    if (!session) return failure;
    const std::string node = "/dev/" + name;
    for (int waited = 0;; waited += static_cast<int>(kNodeLookNs / 1'000'000)) {
        struct stat status {};
        if (session->Ended()) return node + ": the kernel did not make the device";
        if (session->Ready() && os.Stat(node.c_str(), &status) == 0 && S_ISCHR(status.st_mode)) break;
        if (waited >= kNodeWaitMs) return node + ": the device did not appear";
        const timespec look{0, kNodeLookNs};
        os.ClockNanosleep(CLOCK_MONOTONIC, 0, &look, nullptr);
    }
    end_ = std::move(mine);
    session_ = std::move(session);
    node_ = node;
    stream_ = std::make_unique<WinkeyStream>(
        end_.Get(), "WINKEY", std::move(onBytes),
        [this](int) {
            notice_ = "WINKEY: " + node_ + " has gone; the WinKeyer line is closed";
            // No host can end what one left running.
            if (gone_) gone_();
        },
        first_);
    goneWatch_ = std::make_unique<FdWatch>(session_->HostsGoneFd(), [this] { LookAtHosts(); });
    return {};
}

void CuseLine::LookAtHosts() {
    if (!session_) return;
    // One read drains a burst of releases; more wake the watch again.
    char bytes[64];
    if (sys::Current().Read(session_->HostsGoneFd(), bytes, sizeof bytes) <= 0) return;
    // Told once the bytes the host wrote before it let go have been handed on.
    if (stream_) stream_->OnceEmpty([this] {
        if (gone_) gone_();
    });
}

std::string CuseLine::TakeNotice() {
    std::string notice = std::exchange(notice_, {});
    const std::string more = stream_ ? stream_->TakeNotice() : std::string();
    if (!more.empty()) notice = notice.empty() ? more : notice + "; " + more;
    return notice;
}

bool CuseLine::HasNotice() const { return !notice_.empty() || (stream_ && stream_->HasNotice()); }

void CuseLine::Send(const std::string& bytes) {
    if (stream_) stream_->Send(bytes);
}

void CuseLine::Close() {
    goneWatch_.reset();
    stream_.reset();
    // Ends the session's thread and with it the device.
    session_.reset();
    end_.Reset();
    node_.clear();
}

}  // namespace zor
