// The keyer's own WinKeyer line as a character device of its own
// (/dev/zor-winkey-<pid>, through CUSE), which answers the termios and
// modem-line ioctls a pseudo-terminal refuses (CQRLOG's serial library and
// Wine's COM ports use them). The device's session runs on a thread of its
// own (CuseSession); the keyer thread reads and writes the other end of a
// socket pair in bounded batches (WinkeyStream). Open fails, and the caller
// takes the pty, where /dev/cuse cannot be opened.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/os/Fd.h"

namespace zor {

class ArrivedInput;
class CuseSession;
class FdWatch;
class WinkeyStream;

class CuseLine : public WinKeyerLine {
public:
    // With first, bytes that have come are taken before a precise tick's edge.
    explicit CuseLine(ArrivedInput* first = nullptr);
    ~CuseLine() override;
    CuseLine(const CuseLine&) = delete;
    CuseLine& operator=(const CuseLine&) = delete;

    // Makes the device and waits (2 s at most, at start-up) for its node.
    // setting is not read. "" or why not.
    std::string Open(const std::string& setting, Receiver onBytes) override;
    // The device's node, where the WINKEY link points; "" when closed.
    std::string Where() const override { return node_; }
    std::string TakeNotice() override;
    bool HasNotice() const override;
    void Send(const std::string& bytes) override;
    void Close() override;
    // Runs when the device's last open is released (once the bytes that host
    // wrote have been handed on) and when the session is lost; not after Close.
    void OnHostsGone(std::function<void()> gone) override { gone_ = std::move(gone); }

    // How the keyer's device names and their nodes begin.
    static constexpr const char* kNamePrefix = "zor-winkey-";
    static constexpr const char* kNodePrefix = "/dev/zor-winkey-";

private:
    void LookAtHosts();

    ArrivedInput* first_;
    sys::Fd end_;  // the keyer's end of the socket pair
    std::unique_ptr<CuseSession> session_;
    std::unique_ptr<WinkeyStream> stream_;
    std::unique_ptr<FdWatch> goneWatch_;
    std::function<void()> gone_;
    std::string node_;
    std::string notice_;
    int opened_ = 0;  // devices made by this process, for a name of each its own
};

}  // namespace zor
