// A parallel port through ppdev (/dev/parportN): data, status and control
// registers, claimed and locked for the keyer while it is selected, with a
// guard that puts the lines at rest should the keyer die.
#pragma once

#include <memory>
#include <string>

#include "platform/os/Fd.h"
#include "platform/real/ParallelGuard.h"
#include "platform/real/PortDevice.h"

namespace zor {

class ParallelDevice : public PortDevice {
public:
    static constexpr uint16_t kData = 0, kStatus = 1, kControl = 2;

    // Opens the port, takes it from other keyers (an exclusive flock on the
    // device: held by another, opening.held and nothing written), claims it
    // and starts its guard. Null with opening.why on failure; a guard that
    // cannot start is opening.warning and the port works unguarded.
    // readModifyWrite: mode 4, whose rest keeps the /AUTOFD it finds.
    static std::unique_ptr<ParallelDevice> Open(const std::string& path, bool readModifyWrite, PortOpening& opening);
    // Releases the port with its lines as the keyer last wrote them (PTT off
    // by then), unlocks, tells the guard, and closes.
    ~ParallelDevice() override;

    std::string Read(uint16_t offset, uint8_t& value) override;
    std::string Write(uint16_t offset, uint8_t value) override;

private:
    explicit ParallelDevice(sys::Fd fd) : fd_(std::move(fd)) {}

    sys::Fd fd_;
    // After fd_, so it goes first: the guard is told before the port closes.
    ParallelGuard guard_;
};

}  // namespace zor
