#include "core/radio/Lines.h"

#include <utility>

#include "core/keyer/OperatorNotice.h"
#include "platform/Platform.h"

namespace zor {

namespace {

constexpr uint16_t kSerialBases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint16_t kParallelBases[] = {0x378, 0x278};

// Serial register offsets (8250 family).
constexpr uint16_t kThr = 0, kMcr = 4, kMsr = 6;
// Parallel register offsets.
constexpr uint16_t kData = 0, kStatus = 1, kControl = 2;

uint16_t Reg(uint32_t base, uint16_t offset) { return static_cast<uint16_t>(base + offset); }

}  // namespace

uint16_t PortBaseAddress(int32_t mode, int32_t address) {
    if (mode == kModeSerial && address >= 1 && address <= 4) return kSerialBases[address - 1];
    // Mode 4 drives a parallel port's control register, so it takes the
    // parallel table too.
    if ((mode == kModeParallel || mode == kModeParallelRmw) && address >= 1 && address <= 2)
        return kParallelBases[address - 1];
    return 0;
}

namespace {

bool g_outOfUse = false;
std::string g_problem;

// A device that fails in use (a USB adapter pulled mid-message) is named on
// the message line by the very call that met the failure, so the operator
// learns why the rig stopped keying while the cycle still runs its course.
void ShowPortFailure() {
    std::string failure = Os().ports->TakeFailure();
    if (failure.empty()) return;
    g_outOfUse = true;
    g_problem = std::move(failure);
    TellOperator(g_problem);
}

}  // namespace

uint8_t PortIn(uint16_t port) {
    const uint8_t value = Os().ports->In(port);
    ShowPortFailure();
    return value;
}

void PortOut(uint16_t port, uint8_t value) {
    Os().ports->Out(port, value);
    ShowPortFailure();
}

void SetKey(int32_t mode, int32_t down, uint32_t base) {
    const bool isDown = down == 1;
    Trace(isDown ? "key down" : "key up");
    if (base == 0) return;
    switch (mode) {
        case kModeSerial:
            PortOut(Reg(base, kMcr), isDown ? 0x03 : 0x02);
            break;
        case kModeParallel:
            PortOut(Reg(base, kControl), isDown ? 0x07 : 0x0F);
            break;
        case kModeParallelRmw: {
            const uint8_t control = PortIn(Reg(base, kControl));
            PortOut(Reg(base, kControl), isDown ? control & 0x07 : control | 0x08);
            break;
        }
        default:
            break;
    }
}

void SetPtt(int32_t mode, int32_t on, uint32_t base) {
    if (on != 0 && on != 1) return;
    Trace(on == 1 ? "ptt on" : "ptt off");
    if (base == 0) return;
    switch (mode) {
        case kModeSerial:
            if (on == 1) {
                PortOut(Reg(base, kMcr), 0x02);
                PortOut(Reg(base, kThr), 0x00);
            } else {
                PortOut(Reg(base, kMcr), 0x00);
            }
            break;
        case kModeParallel:
            if (on == 1) {
                PortOut(Reg(base, kControl), 0x0F);
                PortOut(Reg(base, kData), 0x00);
            } else {
                PortOut(Reg(base, kControl), 0x0A);
            }
            break;
        case kModeParallelRmw: {
            const uint8_t control = PortIn(Reg(base, kControl));
            PortOut(Reg(base, kControl), on == 1 ? control | 0x0D : (control & 0x0A) | 0x08);
            break;
        }
        default:
            break;
    }
}

bool ReadPttInput(int32_t mode, uint32_t base) {
    if (base == 0) return false;
    if (mode == kModeSerial) return (PortIn(Reg(base, kMsr)) & 0x01) != 0;
    if (mode == kModeParallel) return (PortIn(Reg(base, kStatus)) & 0x08) != 0;
    return false;
}

std::string SelectInterface(int32_t mode, uint32_t base) {
    g_problem = Os().ports->Select(mode, static_cast<uint16_t>(base));
    g_outOfUse = !g_problem.empty();
    return g_problem;
}

bool PortOutOfUse() { return g_outOfUse; }

const std::string& PortProblem() { return g_problem; }

}  // namespace zor
