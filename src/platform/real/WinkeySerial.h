// A real serial port as the WinKeyer line (WinKeyer=/dev/ttyUSB1): a logger
// on another computer keys this one through a null-modem cable. The port is
// the keyer's alone while it has it (an exclusive flock, then TIOCEXCL), at
// 1200 baud 8N2, raw. A port that goes away (a USB adapter pulled) is said
// once and looked for again every second, as the keying port is.
#pragma once

#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/os/Fd.h"

namespace zor {

class ArrivedInput;
class FdWatch;
class WinkeyStream;

class WinkeySerial : public WinKeyerLine {
public:
    explicit WinkeySerial(ArrivedInput* first = nullptr);
    ~WinkeySerial() override;
    WinkeySerial(const WinkeySerial&) = delete;
    WinkeySerial& operator=(const WinkeySerial&) = delete;

    // Opens the port at setting (a path). "" when open or when it may come
    // (missing, held by another keyer, failing): it is then tried every
    // second, and TakeNotice says why it is not open yet and when it is.
    // Else (not a serial port, the keyer's own keying port) why not.
    std::string Open(const std::string& setting, Receiver onBytes) override;
    // The port's path; "" when closed.
    std::string Where() const override { return path_; }
    std::string TakeNotice() override;
    void Send(const std::string& bytes) override;
    void Close() override;

    static constexpr int kRetrySeconds = 1;

private:
    // Opens and sets up the port: "" or why not; lasting_ when trying again
    // cannot help.
    std::string Attach();
    void Lost(int error);
    void StartRetrying();
    void TryAgain();

    ArrivedInput* first_;
    std::string path_;
    Receiver onBytes_;
    sys::Fd port_;
    bool exclusive_ = false;
    bool lasting_ = false;
    std::unique_ptr<WinkeyStream> stream_;
    sys::Fd retryTimer_;
    std::unique_ptr<FdWatch> retryWatch_;
    std::string notice_;
};

}  // namespace zor
