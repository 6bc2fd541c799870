// The keyer's own serial device through CUSE: a libfuse session on a thread
// of its own ("zor-winkey-cuse", never the keyer's) that answers the host's
// open, read, write, poll and ioctls as a serial port does (CuseSerial).
// Bytes the host writes go into keyer, one end of a socket pair whose other
// end the keyer thread watches; bytes the keyer writes into its end are
// queued for the host's reads (4 KiB at most: beyond that the socket fills
// and the keyer's writes drop), or dropped while no host has the device
// open. The session ends when it is destroyed or the kernel ends the device;
// then its end is closed, which the keyer reads as the end of the line.
// Each release of the device's last open writes a byte into the hosts-gone
// pipe, after every byte that host wrote has gone into keyer.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/os/Fd.h"

namespace zor {

class CuseSession {
public:
    // Opens /dev/cuse (through the sys seam) and asks for the device
    // /dev/<name>. Null, with the reason in failure, when it cannot.
    static std::unique_ptr<CuseSession> Start(const std::string& name, sys::Fd keyer, std::string& failure);
    ~CuseSession();
    CuseSession(const CuseSession&) = delete;
    CuseSession& operator=(const CuseSession&) = delete;

    // The kernel has taken the device (its node may follow a moment later).
    bool Ready() const { return ready_.load(std::memory_order_acquire); }
    // The session has ended (the kernel refused or ended the device).
    bool Ended() const { return ended_.load(std::memory_order_acquire); }
    // Readable once the last host has released the device (a byte for each
    // time, the pipe full at worst); the reader drains it.
    int HostsGoneFd() const { return goneRead_.Get(); }

    struct State;

private:
    CuseSession() = default;
    void Run();

    std::unique_ptr<State> state_;
    sys::Fd stopRead_;
    sys::Fd stopWrite_;
    sys::Fd goneRead_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

}  // namespace zor
