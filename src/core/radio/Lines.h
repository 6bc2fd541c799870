// The key, PTT and PTT-detect lines on a PC serial or parallel port.
//
// Serial: RTS carries PTT, DTR the key (DTR rises without RTS only through
// SetKeyAlone), delta-CTS is the PTT-detect input. Parallel: control bits 0 and 2 are
// PTT, bit 3 (cleared while down) the key, status bit 3 the detect input.
// Every PTT write, on or off, leaves the key up: the sequencer relies on it to
// lift a key left down. A base of 0 means no port: nothing is read or written.
#pragma once

#include <cstdint>
#include <string>

namespace zor {

// How the rig is wired, ZOR.INI's InterfaceMode read for the lines: 0 and 3
// key no port.
enum class PortMode : int32_t {
    kNone = 0,
    kSerial = 1,
    kParallel = 2,
    kParallelRmw = 4,  // parallel, the other control bits kept
};

// The setting's number (0..4) as a mode.
PortMode ModeOf(int32_t interfaceMode);
// The mode KeyerSettings.InterfaceMode gives now.
PortMode CurrentMode();

uint16_t PortBaseAddress(PortMode mode, int32_t address);
uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);
void SetKey(PortMode mode, int32_t down, uint32_t base);
// The key line alone, PTT left at rest: for a rig on break-in (network lead
// 0). Serial: DTR with RTS low; parallel: the key bit with the PTT bits clear.
void SetKeyAlone(PortMode mode, int32_t down, uint32_t base);
void SetPtt(PortMode mode, int32_t on, uint32_t base);
bool ReadPttInput(PortMode mode, uint32_t base);

// Binds the device behind base for the given mode. Returns "" or the reason it
// could not be opened.
std::string SelectInterface(PortMode mode, uint32_t base);

// Whether the selected port is out of use: its device would not open, or
// failed in a read or write (told to the operator there and then). It stays
// so until a SelectInterface opens it.
bool PortOutOfUse();
// Why, as last told ("COM2 /dev/ttyUSB0: No such file or directory").
const std::string& PortProblem();

}  // namespace zor
