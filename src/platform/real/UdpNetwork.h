// The UDP port of the network intake: a non-blocking socket on the keyer
// thread, watched by its Qt event loop. Datagrams are read as they come and
// handed on one by one between handlers, a bounded batch per wake-up, and a
// flood that keeps the socket readable gets a pause now and then in which the
// thread sleeps; replies are sent without waiting. A port that cannot be
// bound is tried again every second on a timerfd.
#pragma once

#include <netinet/in.h>

#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/os/Fd.h"
#include "platform/real/UnsleptCount.h"

class QSocketNotifier;
class QTimer;

namespace zor {

class ArrivedInput;

class UdpNetwork : public Network {
public:
    // Needs a Qt event dispatcher on this thread. With first, a datagram that
    // has come is taken before a precise tick's edge (first outlives this).
    explicit UdpNetwork(ArrivedInput* first = nullptr);
    ~UdpNetwork() override;
    UdpNetwork(const UdpNetwork&) = delete;
    UdpNetwork& operator=(const UdpNetwork&) = delete;

    std::string Listen(const std::string& address, uint16_t port, Receiver onDatagram, Retried onRetried) override;
    void Close() override;
    void Send(const NetPeer& to, const std::string& bytes) override;

private:
    void Drain();
    // A socket bound to local_ and watched: "" or the system's reason.
    std::string Bind();
    // The retry timer's tick: one attempt.
    void TryAgain();
    void StopRetrying();

    ArrivedInput* first_;
    sys::Fd socket_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QTimer> pause_;  // a flood's pause; the socket is watched again after it
    UnsleptCount unslept_;           // datagrams read since the thread last slept
    Receiver receiver_;
    sockaddr_in local_{};
    std::string where_;  // "UDP 127.0.0.1:6789: "
    std::string failure_;  // the last reason told, while retrying
    Retried onRetried_;
    sys::Fd retryTimer_;
    std::unique_ptr<QSocketNotifier> retryNotifier_;
};

}  // namespace zor
