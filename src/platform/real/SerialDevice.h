// A tty (a PC serial port, a USB-serial adapter) as the registers of an
// 8250-family UART: modem control (DTR, RTS), modem status (delta-CTS and the
// input levels) and the transmit register.
#pragma once

#include <memory>
#include <string>

#include "platform/os/Fd.h"
#include "platform/real/PortDevice.h"

namespace zor {

class SerialDevice : public PortDevice {
public:
    static constexpr uint16_t kTransmit = 0, kModemControl = 4, kModemStatus = 6;
    // TIOCM_OUT1, TIOCM_OUT2 and TIOCM_LOOP: the outputs TIOCMSET writes
    // besides DTR and RTS (linux/termios.h has them, but clashes with glibc's).
    static constexpr int kOtherOutputs = 0x2000 | 0x4000 | 0x8000;

    // Opens the tty without keying the radio: it is taken from other keyers
    // first (an exclusive flock, then TIOCEXCL against any other opener but
    // on a pseudo-terminal; held
    // by another keyer: opening.held and nothing written), DTR and RTS are
    // dropped, and HUPCL makes the kernel drop them again when the descriptor
    // closes, however the program ends. Null with opening.why on failure.
    static std::unique_ptr<SerialDevice> Open(const std::string& path, PortOpening& opening);
    // DTR and RTS off, the tty open to others again, then close.
    ~SerialDevice() override;

    std::string Read(uint16_t offset, uint8_t& value) override;
    std::string Write(uint16_t offset, uint8_t value) override;

private:
    explicit SerialDevice(sys::Fd fd) : fd_(std::move(fd)) {}
    std::string ReadModemStatus(uint8_t& value);
    // DTR and RTS (TIOCM bits) as wanted, with one ioctl.
    std::string SetLines(int wanted);

    sys::Fd fd_;
    // OUT1, OUT2 and LOOP as the driver had them at the open.
    int otherOutputs_ = 0;
    // Delta-CTS comes from the kernel's count of CTS changes where the driver
    // keeps one: a change between two samples is never missed, even a pulse
    // shorter than the 50 ms between them. Otherwise from the CTS level.
    bool countsCts_ = false;
    int lastCtsCount_ = 0;
    bool lastCtsLevel_ = false;
};

}  // namespace zor
