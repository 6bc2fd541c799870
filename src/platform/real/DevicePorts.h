// The PC port registers the keyer addresses, emulated on Linux devices.
//
// Serial COMn (0x3F8, 0x2F8, 0x3E8, 0x2E8) is the file "COMn" in the station
// directory when there is one (a symlink such as COM2 -> /dev/ttyUSB0), else
// /dev/ttyS<n-1>. Parallel LPTn (0x378, 0x278) is "LPTn" there, else
// /dev/parport<n-1>. A device that cannot be opened, or that fails later (a
// USB adapter pulled out), leaves the port dead: reads give 0 and writes do
// nothing until the next Select. A device another keyer holds ends this
// keyer at once, with one line on standard error and no line written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/real/PortDevice.h"

namespace zor {

class DevicePorts : public IoPorts {
public:
    // The port files COMn and LPTn are looked for in dir ("" for the working directory).
    explicit DevicePorts(std::string dir = {});
    // Lines at rest (DTR and RTS off on a tty), then the device closes.
    ~DevicePorts() override;
    DevicePorts(const DevicePorts&) = delete;
    DevicePorts& operator=(const DevicePorts&) = delete;

    // Modes 1, 2 and 4 open the device of base; any other mode, or base 0,
    // selects none. The device already open for base is kept, lines as they
    // are, while it answers. Returns "" or "PORT DEVICE: why".
    std::string Select(int mode, uint16_t base) override;
    uint8_t In(uint16_t port) override;
    void Out(uint16_t port, uint8_t value) override;

    // A read or write that failed since the last call, once: the port and
    // device and why ("COM2 /dev/ttyS1: Input/output error"); "" when none did.
    std::string TakeFailure() override;
    // A parallel port's guard that would not start, told once until a guard
    // starts again.
    std::string TakeNotice() override;

private:
    void Fail(const std::string& why);
    // A device that dies under In or Out: given up, and kept for TakeFailure.
    void FailInUse(const std::string& why);
    bool StillAnswers(bool serial);

    const std::string dir_;
    std::unique_ptr<PortDevice> device_;
    uint16_t base_ = 0;
    std::string label_;  // "COM2 /dev/ttyS1"
    std::string lastFailure_;
    std::string untakenFailure_;
    std::string untakenNotice_;
    std::string lastGuardWarning_;
};

}  // namespace zor
