// The UDP port of the network intake: a non-blocking socket on the keyer
// thread, watched by its Qt event loop. Datagrams are read as they come and
// handed on one by one between handlers, a bounded batch per wake-up, and a
// flood that keeps the socket readable gets a pause now and then in which the
// thread sleeps; replies are sent without waiting.
#pragma once

#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/real/Fd.h"

class QSocketNotifier;
class QTimer;

namespace zor {

class UdpNetwork : public Network {
public:
    // Needs a Qt event dispatcher on this thread.
    UdpNetwork();
    ~UdpNetwork() override;
    UdpNetwork(const UdpNetwork&) = delete;
    UdpNetwork& operator=(const UdpNetwork&) = delete;

    std::string Listen(const std::string& address, uint16_t port, Receiver onDatagram) override;
    void Close() override;
    void Send(const NetPeer& to, const std::string& bytes) override;

private:
    void Drain();

    sys::Fd socket_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QTimer> pause_;  // a flood's pause; the socket is watched again after it
    int fullBatches_ = 0;            // full batches in a row since the socket was last found empty
    Receiver receiver_;
};

}  // namespace zor
