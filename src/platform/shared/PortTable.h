// The PC's serial and parallel ports by their classic I/O base addresses: the
// keyer selects a port by base, the real platform finds its device by name.
#pragma once

#include <cstdint>

namespace zor {

struct PortEntry {
    uint16_t base;
    const char* name;    // COMn / LPTn, also the file looked for in the keyer's directory
    const char* device;  // the system's device otherwise
    bool serial;
};

// COM1..COM4, then LPT1..LPT2, each kind in the order of its numbers.
inline constexpr PortEntry kPorts[] = {
    {0x3F8, "COM1", "/dev/ttyS0", true},      {0x2F8, "COM2", "/dev/ttyS1", true},
    {0x3E8, "COM3", "/dev/ttyS2", true},      {0x2E8, "COM4", "/dev/ttyS3", true},
    {0x378, "LPT1", "/dev/parport0", false}, {0x278, "LPT2", "/dev/parport1", false},
};
inline constexpr int kSerialPorts = 4;
inline constexpr int kParallelPorts = 2;

// Port number (1-based) of a kind; null when there is none.
inline const PortEntry* PortNumber(bool serial, int32_t number) {
    if (number < 1 || number > (serial ? kSerialPorts : kParallelPorts)) return nullptr;
    return &kPorts[(serial ? 0 : kSerialPorts) + number - 1];
}

inline const PortEntry* PortAt(uint16_t base) {
    for (const PortEntry& entry : kPorts)
        if (entry.base == base) return &entry;
    return nullptr;
}

// A parallel port's control register at rest, PTT off and the key up:
// /SELECTIN set, /STROBE and INIT clear. Mode 2 sets /AUTOFD too; the
// read-modify-write mode keeps the /AUTOFD it found in the register.
inline constexpr uint8_t kParallelAutoFeed = 0x02, kParallelSelectIn = 0x08;
inline uint8_t ParallelRestControl(bool readModifyWrite, uint8_t found) {
    return static_cast<uint8_t>(kParallelSelectIn | (readModifyWrite ? found & kParallelAutoFeed : kParallelAutoFeed));
}

}  // namespace zor
