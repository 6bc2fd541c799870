// A parallel port through ppdev (/dev/parportN): data, status and control
// registers, claimed for the keyer while it is selected.
#pragma once

#include <memory>
#include <string>

#include "platform/real/Fd.h"
#include "platform/real/PortDevice.h"

namespace zor {

class ParallelDevice : public PortDevice {
public:
    static constexpr uint16_t kData = 0, kStatus = 1, kControl = 2;

    // Opens and claims the port. Null with why on failure.
    static std::unique_ptr<ParallelDevice> Open(const std::string& path, std::string& why);
    // Releases the port with its lines as the keyer last wrote them (PTT off
    // by then), and closes.
    ~ParallelDevice() override;

    std::string Read(uint16_t offset, uint8_t& value) override;
    std::string Write(uint16_t offset, uint8_t value) override;

private:
    explicit ParallelDevice(sys::Fd fd) : fd_(std::move(fd)) {}

    sys::Fd fd_;
};

}  // namespace zor
