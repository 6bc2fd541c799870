// The radio lines as register writes on the virtual ports. A wrong byte here
// keys a transmitter, or fails to release one, so every mode is checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimFixture.h"
#include "core/radio/Lines.h"

namespace zor::test {
namespace {

using ::testing::ElementsAreArray;

TEST(PortBaseAddress, EveryModeAndAddress) {
    // Columns: address -1, 0, 1, 2, 3, 4, 5.
    struct Row {
        int mode;
        uint16_t bases[7];
    };
    const Row rows[] = {
        {-1, {0, 0, 0, 0, 0, 0, 0}},
        {0, {0, 0, 0, 0, 0, 0, 0}},
        {1, {0, 0, 0x3F8, 0x2F8, 0x3E8, 0x2E8, 0}},
        {2, {0, 0, 0x378, 0x278, 0, 0, 0}},
        {3, {0, 0, 0, 0, 0, 0, 0}},
        // Mode 4 drives a parallel port's control register: the parallel table.
        {4, {0, 0, 0x378, 0x278, 0, 0, 0}},
        {5, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Row& row : rows)
        for (int address = -1; address <= 5; ++address)
            EXPECT_EQ(PortBaseAddress(ModeOf(row.mode), address), row.bases[address + 1])
                << "mode " << row.mode << " address " << address;
}

struct LineCase {
    const char* name;
    int mode;
    uint32_t base;
    void (*call)(int mode, uint32_t base);
    std::vector<std::string> events;
};

void KeyDown(int mode, uint32_t base) { SetKey(ModeOf(mode), 1, base); }
void KeyUp(int mode, uint32_t base) { SetKey(ModeOf(mode), 0, base); }
void KeyOther(int mode, uint32_t base) { SetKey(ModeOf(mode), 2, base); }
void PttOn(int mode, uint32_t base) { SetPtt(ModeOf(mode), 1, base); }
void PttOff(int mode, uint32_t base) { SetPtt(ModeOf(mode), 0, base); }
void PttOther(int mode, uint32_t base) { SetPtt(ModeOf(mode), 2, base); }

// The parallel control register holds 0xF6 before each call, so that the
// read-modify-write of mode 4 shows which bits it keeps.
constexpr uint8_t kControlBefore = 0xF6;

class LineWrites : public SimFixture, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineWrites, Registers) {
    const LineCase& c = GetParam();
    World().Out(0x37A, kControlBefore);
    World().Out(0x27A, kControlBefore);
    const auto mark = Mark();
    c.call(c.mode, c.base);
    EXPECT_THAT(EventsSince(mark), ElementsAreArray(c.events));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineWrites,
    ::testing::Values(
        // Serial: DTR (bit 0) is the key, RTS (bit 1) PTT; DTR never rises alone.
        LineCase{"SerialKeyDown", 1, 0x2F8, KeyDown, {"key down", "out 0x2FC 0x03"}},
        LineCase{"SerialKeyUp", 1, 0x2F8, KeyUp, {"key up", "out 0x2FC 0x02"}},
        LineCase{"SerialKeyOtherValueIsUp", 1, 0x3F8, KeyOther, {"key up", "out 0x3FC 0x02"}},
        LineCase{"SerialPttOn", 1, 0x2F8, PttOn, {"ptt on", "out 0x2FC 0x02", "out 0x2F8 0x00"}},
        LineCase{"SerialPttOff", 1, 0x2E8, PttOff, {"ptt off", "out 0x2EC 0x00"}},
        // Parallel: control bits 0 and 2 PTT, bit 3 the key (cleared while down).
        LineCase{"ParallelKeyDown", 2, 0x378, KeyDown, {"key down", "out 0x37A 0x07"}},
        LineCase{"ParallelKeyUp", 2, 0x378, KeyUp, {"key up", "out 0x37A 0x0F"}},
        LineCase{"ParallelPttOn", 2, 0x278, PttOn, {"ptt on", "out 0x27A 0x0F", "out 0x278 0x00"}},
        LineCase{"ParallelPttOff", 2, 0x378, PttOff, {"ptt off", "out 0x37A 0x0A"}},
        // Mode 4: read-modify-write of the control register.
        LineCase{"RmwKeyDown", 4, 0x378, KeyDown, {"key down", "in 0x37A 0xF6", "out 0x37A 0x06"}},
        LineCase{"RmwKeyUp", 4, 0x378, KeyUp, {"key up", "in 0x37A 0xF6", "out 0x37A 0xFE"}},
        LineCase{"RmwPttOn", 4, 0x278, PttOn, {"ptt on", "in 0x27A 0xF6", "out 0x27A 0xFF"}},
        LineCase{"RmwPttOff", 4, 0x378, PttOff, {"ptt off", "in 0x37A 0xF6", "out 0x37A 0x0A"}},
        // No interface: the call is traced, nothing touches a port.
        LineCase{"Mode0Key", 0, 0x2F8, KeyDown, {"key down"}},
        LineCase{"Mode0Ptt", 0, 0x2F8, PttOn, {"ptt on"}},
        LineCase{"Mode3Key", 3, 0x378, KeyDown, {"key down"}},
        LineCase{"Mode3Ptt", 3, 0x378, PttOff, {"ptt off"}},
        LineCase{"Mode5Ptt", 5, 0x378, PttOn, {"ptt on"}},
        LineCase{"SerialBase0", 1, 0, PttOn, {"ptt on"}},
        LineCase{"ParallelBase0", 2, 0, KeyDown, {"key down"}},
        LineCase{"RmwBase0", 4, 0, PttOff, {"ptt off"}},
        // PTT with a value other than 0 or 1 is no call at all.
        LineCase{"PttOtherValue", 1, 0x2F8, PttOther, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct InputCase {
    const char* name;
    int mode;
    uint32_t base;
    // Two samples in a row with the CTS change pending and the error input on.
    bool first, second;
    std::vector<std::string> events;
};

class PttInput : public SimFixture, public ::testing::WithParamInterface<InputCase> {};

TEST_P(PttInput, Samples) {
    const InputCase& c = GetParam();
    World().CtsChange();
    World().SetErrorInput(true);
    const auto mark = Mark();
    EXPECT_EQ(ReadPttInput(ModeOf(c.mode), c.base), c.first);
    EXPECT_EQ(ReadPttInput(ModeOf(c.mode), c.base), c.second);
    EXPECT_THAT(EventsSince(mark), ElementsAreArray(c.events));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PttInput,
    ::testing::Values(
        // Delta-CTS is cleared by the read: one change, one active sample.
        InputCase{"SerialSeesACtsChangeOnce", 1, 0x2F8, true, false, {"in 0x2FE 0x01", "in 0x2FE 0x00"}},
        // The parallel error input is a level.
        InputCase{"ParallelSeesTheErrorLevel", 2, 0x378, true, true, {"in 0x379 0x08", "in 0x379 0x08"}},
        InputCase{"Mode4ReadsNothing", 4, 0x378, false, false, {}},
        InputCase{"Mode0ReadsNothing", 0, 0x2F8, false, false, {}},
        InputCase{"Mode3ReadsNothing", 3, 0x378, false, false, {}},
        InputCase{"SerialBase0ReadsNothing", 1, 0, false, false, {}},
        InputCase{"ParallelBase0ReadsNothing", 2, 0, false, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

using ParallelInput = SimFixture;

TEST_F(ParallelInput, ErrorInputOffReadsInactive) {
    World().SetErrorInput(false);
    const auto mark = Mark();
    EXPECT_FALSE(ReadPttInput(PortMode::kParallel, 0x278));
    EXPECT_THAT(EventsSince(mark), ElementsAreArray({"in 0x279 0x00"}));
}

}  // namespace
}  // namespace zor::test
