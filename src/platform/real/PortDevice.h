// One opened port device behind the emulated registers of a PC serial or
// parallel port. Offsets are from the port's base address.
#pragma once

#include <cstdint>
#include <string>

namespace zor {

class PortDevice {
public:
    // Closing puts the lines at rest as far as the kind of port allows.
    virtual ~PortDevice() = default;
    // Each returns "" on success or why the device failed (the device is of
    // no further use then). Registers a device does not emulate read 0 and
    // ignore writes.
    virtual std::string Read(uint16_t offset, uint8_t& value) = 0;
    virtual std::string Write(uint16_t offset, uint8_t value) = 0;
};

// How an open went, beside the device it gave.
struct PortOpening {
    std::string why;      // "" or why there is no device
    bool held = false;    // another keyer holds the device (why names it)
    std::string warning;  // the device works, but the operator should know this
};

}  // namespace zor
