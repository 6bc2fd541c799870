#include "platform/real/UdpNetwork.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/timerfd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>

#include "platform/real/ArrivedInput.h"
#include "platform/os/Sys.h"

namespace zor {

namespace {

// Datagrams handled in one wake-up: a flood must not keep the loop from the
// timers' ticks, which it serves between batches.
constexpr int kDatagramsPerWakeUp = 32;
// Between attempts to bind a port that failed.
constexpr time_t kRetrySeconds = 1;
// After this many datagrams read without the thread sleeping in between, the
// socket is not watched for kFloodPauseMs, so the thread sleeps even while a
// flood keeps the socket readable: at real-time priority a thread that never
// blocks is killed at its RLIMIT_RTTIME. A logger's burst (hundreds at once)
// is read without a pause, before the socket's buffer overflows; a flood at up
// to 512 a millisecond. Finding the socket empty is no sleep: a reader just
// faster than the flood finds it empty now and then, and a datagram again at
// the next poll.
constexpr int kDatagramsBeforePause = 16 * kDatagramsPerWakeUp;
constexpr int kFloodPauseMs = 1;

bool ToSockaddr(const std::string& address, uint16_t port, sockaddr_in& out) {
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    return inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

}  // namespace

UdpNetwork::UdpNetwork(ArrivedInput* first) : first_(first) {}

UdpNetwork::~UdpNetwork() { Close(); }

std::string UdpNetwork::Listen(const std::string& address, uint16_t port, Receiver onDatagram, Retried onRetried) {
    Close();
    where_ = "UDP " + address + ":" + std::to_string(port) + ": ";
    if (!ToSockaddr(address, port, local_)) return where_ + "not an IPv4 address";
    receiver_ = std::move(onDatagram);
    const std::string failure = Bind();
    if (failure.empty()) return {};
    // Tried again every second, as a port out of use is.
    failure_ = failure;
    onRetried_ = std::move(onRetried);
    retryTimer_ = sys::Fd(sys::Current().TimerFdCreate(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    itimerspec every{};
    every.it_value.tv_sec = kRetrySeconds;
    every.it_interval.tv_sec = kRetrySeconds;
    if (!retryTimer_ || sys::Current().TimerFdSetTime(retryTimer_.Get(), 0, &every, nullptr) != 0) {
        retryTimer_.Reset();
        return failure;
    }
    retryNotifier_ = std::make_unique<QSocketNotifier>(retryTimer_.Get(), QSocketNotifier::Read);
    QObject::connect(retryNotifier_.get(), &QSocketNotifier::activated, [this] { TryAgain(); });
    return failure;
}

std::string UdpNetwork::Bind() {
    sys::Fd fd(sys::Current().Socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return where_ + sys::ErrorText(errno);
    if (sys::Current().Bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local_), sizeof local_) != 0)
        return where_ + sys::ErrorText(errno);
    socket_ = std::move(fd);
    notifier_ = std::make_unique<QSocketNotifier>(socket_.Get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Drain(); });
    if (first_ != nullptr) first_->Watch(socket_.Get(), [this] { Drain(); });
    pause_ = std::make_unique<QTimer>();
    pause_->setSingleShot(true);
    pause_->setTimerType(Qt::PreciseTimer);
    pause_->setInterval(kFloodPauseMs);
    QObject::connect(pause_.get(), &QTimer::timeout, [this] {
        if (notifier_) notifier_->setEnabled(true);
    });
    return {};
}

void UdpNetwork::TryAgain() {
    uint64_t count = 0;
    if (sys::Current().Read(retryTimer_.Get(), &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return;
    const std::string failure = Bind();
    // A copy: the keyer may close or listen anew while it is told.
    const Retried told = onRetried_;
    if (failure.empty()) {
        StopRetrying();
        if (told) told({});
        return;
    }
    if (failure == failure_) return;
    failure_ = failure;
    if (told) told(failure);
}

void UdpNetwork::StopRetrying() {
    retryNotifier_.reset();
    retryTimer_.Reset();
    onRetried_ = nullptr;
    failure_.clear();
}

void UdpNetwork::Close() {
    StopRetrying();
    if (first_ != nullptr && socket_) first_->Forget(socket_.Get());
    unslept_.Reset();
    pause_.reset();
    notifier_.reset();
    receiver_ = nullptr;
    socket_.Reset();
}

void UdpNetwork::Drain() {
    unslept_.Look();
    for (int n = 0; n < kDatagramsPerWakeUp; ++n) {
        if (!socket_) return;
        char buffer[kDatagramMax];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got = sys::Current().RecvFrom(socket_.Get(), buffer, sizeof buffer, 0,
                                                    reinterpret_cast<sockaddr*>(&from), &length);
        // EAGAIN: all read. Any other error (an ICMP refusal of a reply sent
        // earlier) is the socket's business, not the next datagram's.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        unslept_.Add(1);
        if (got < 0) continue;
        if (from.sin_family != AF_INET || !receiver_) continue;
        // A copy: the keyer may close the port while it handles the datagram.
        const Receiver receiver = receiver_;
        receiver(std::string(buffer, static_cast<std::size_t>(got)),
                 NetPeer{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)});
    }
    // Once a flood has kept the loop busy long enough, the rest is read after
    // a pause, in which the loop blocks (a receiver may have closed the port
    // meanwhile).
    if (unslept_.Count() < kDatagramsBeforePause) return;
    unslept_.Reset();
    if (notifier_ && pause_) {
        notifier_->setEnabled(false);
        pause_->start();
    }
}

void UdpNetwork::Send(const NetPeer& to, const std::string& bytes) {
    sockaddr_in peer{};
    if (!socket_) return;
    peer.sin_family = AF_INET;
    peer.sin_port = htons(to.port);
    peer.sin_addr.s_addr = htonl(to.address);
    sys::Current().SendTo(socket_.Get(), bytes.data(), bytes.size(), MSG_DONTWAIT,
                          reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
}

}  // namespace zor
