#include "core/radio/Lines.h"

#include <utility>

#include "core/keyer/KeyerRecords.h"
#include "core/keyer/OperatorNotice.h"
#include "platform/Platform.h"
#include "platform/shared/PortTable.h"

namespace zor {

namespace {

// Serial register offsets (8250 family) and bits.
constexpr uint16_t kThr = 0, kMcr = 4, kMsr = 6;
constexpr uint8_t kMcrDtr = 0x01;       // the key
constexpr uint8_t kMcrRts = 0x02;       // PTT
constexpr uint8_t kMsrDeltaCts = 0x01;  // PTT detect: CTS changed since the last read
// Parallel register offsets and bits. The control register's outputs are
// /STROBE, /AUTOFD, INIT and /SELECTIN; the key is /SELECTIN, PTT /STROBE and
// INIT.
constexpr uint16_t kData = 0, kStatus = 1, kControl = 2;
constexpr uint8_t kCtlStrobe = 0x01, kCtlAutoFeed = 0x02, kCtlInit = 0x04, kCtlSelectIn = 0x08;
constexpr uint8_t kCtlAll = kCtlStrobe | kCtlAutoFeed | kCtlInit | kCtlSelectIn;
constexpr uint8_t kStatusError = 0x08;  // PTT detect: the error input

uint16_t Reg(uint32_t base, uint16_t offset) { return static_cast<uint16_t>(base + offset); }

}  // namespace

PortMode ModeOf(int32_t interfaceMode) {
    switch (interfaceMode) {
        case 1: return PortMode::kSerial;
        case 2: return PortMode::kParallel;
        case 4: return PortMode::kParallelRmw;
        default: return PortMode::kNone;
    }
}

PortMode CurrentMode() { return ModeOf(KeyerSettings.InterfaceMode); }

uint16_t PortBaseAddress(PortMode mode, int32_t address) {
    // Mode 4 drives a parallel port's control register, so it takes the
    // parallel table too.
    const bool parallel = mode == PortMode::kParallel || mode == PortMode::kParallelRmw;
    if (mode != PortMode::kSerial && !parallel) return 0;
    const PortEntry* port = PortNumber(!parallel, address);
    return port != nullptr ? port->base : 0;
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

namespace {

// Mode 4's key: only the key bit changes.
void KeyReadModifyWrite(uint32_t base, bool down) {
    const uint8_t control = PortIn(Reg(base, kControl));
    PortOut(Reg(base, kControl), down ? control & (kCtlStrobe | kCtlAutoFeed | kCtlInit) : control | kCtlSelectIn);
}

}  // namespace

void SetKey(PortMode mode, int32_t down, uint32_t base) {
    const bool isDown = down == 1;
    Trace(isDown ? "key down" : "key up");
    if (base == 0) return;
    switch (mode) {
        case PortMode::kSerial:
            PortOut(Reg(base, kMcr), isDown ? kMcrDtr | kMcrRts : kMcrRts);
            break;
        case PortMode::kParallel:
            PortOut(Reg(base, kControl), isDown ? kCtlAll & ~kCtlSelectIn : kCtlAll);
            break;
        case PortMode::kParallelRmw:
            KeyReadModifyWrite(base, isDown);
            break;
        default:
            break;
    }
}

void SetKeyAlone(PortMode mode, int32_t down, uint32_t base) {
    const bool isDown = down == 1;
    Trace(isDown ? "key down" : "key up");
    if (base == 0) return;
    switch (mode) {
        case PortMode::kSerial:
            PortOut(Reg(base, kMcr), isDown ? kMcrDtr : 0x00);
            break;
        case PortMode::kParallel:
            PortOut(Reg(base, kControl), isDown ? kCtlAutoFeed : kCtlAutoFeed | kCtlSelectIn);
            break;
        case PortMode::kParallelRmw:
            // It leaves the PTT bits as they are.
            KeyReadModifyWrite(base, isDown);
            break;
        default:
            break;
    }
}

void SetPtt(PortMode mode, int32_t on, uint32_t base) {
    if (on != 0 && on != 1) return;
    Trace(on == 1 ? "ptt on" : "ptt off");
    if (base == 0) return;
    switch (mode) {
        case PortMode::kSerial:
            if (on == 1) {
                PortOut(Reg(base, kMcr), kMcrRts);
                PortOut(Reg(base, kThr), 0x00);
            } else {
                PortOut(Reg(base, kMcr), 0x00);
            }
            break;
        case PortMode::kParallel:
            if (on == 1) {
                PortOut(Reg(base, kControl), kCtlAll);
                PortOut(Reg(base, kData), 0x00);
            } else {
                PortOut(Reg(base, kControl), ParallelRestControl(false, 0));
            }
            break;
        case PortMode::kParallelRmw: {
            const uint8_t control = PortIn(Reg(base, kControl));
            PortOut(Reg(base, kControl),
                    on == 1 ? control | kCtlStrobe | kCtlInit | kCtlSelectIn : ParallelRestControl(true, control));
            break;
        }
        default:
            break;
    }
}

bool ReadPttInput(PortMode mode, uint32_t base) {
    if (base == 0) return false;
    if (mode == PortMode::kSerial) return (PortIn(Reg(base, kMsr)) & kMsrDeltaCts) != 0;
    if (mode == PortMode::kParallel) return (PortIn(Reg(base, kStatus)) & kStatusError) != 0;
    return false;
}

std::string SelectInterface(PortMode mode, uint32_t base) {
    g_problem = Os().ports->Select(static_cast<int>(mode), static_cast<uint16_t>(base));
    g_outOfUse = !g_problem.empty();
    const std::string notice = Os().ports->TakeNotice();
    if (!notice.empty()) TellOperator(notice);
    return g_problem;
}

bool PortOutOfUse() { return g_outOfUse; }

const std::string& PortProblem() { return g_problem; }

}  // namespace zor
