// When things go wrong the keyer must neither key by accident nor go quiet
// about it: a port device that dies in the middle of a message (a USB
// adapter pulled), and a clipboard full of other programs' garbage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "PttSpans.h"
#include "SimFixture.h"

namespace zor::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A canonical 8 kHz 8-bit mono WAVE file whose header gives exactly ms.
std::string WaveOf(int ms) {
    auto le32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    const uint32_t riffSize = static_cast<uint32_t>(ms) * 8;  // 8000 bytes a second
    const uint32_t dataBytes = riffSize - 36;
    return "RIFF" + le32(riffSize) + "WAVE" + "fmt " + le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(8000) +
           le32(8000) + std::string("\x01\x00\x08\x00", 4) + "data" + le32(dataBytes) +
           std::string(dataBytes, '\x80');
}

struct DeviceFailureCase {
    const char* name;
    const char* ini;
    const char* command;       // at 100
    int64_t failAt;            // the device dies
    const char* failure;       // what the device says
    int64_t reportedAt;        // the first line operation after failAt
    int64_t receiveAt;         // the cycle's "RX", as without the failure
    const char* reconfigure;   // at 3000: the same interface again
    std::vector<std::string> pttOnWrites;  // at 3500, once the device is back
};

void PrintTo(const DeviceFailureCase& c, std::ostream* os) { *os << c.name; }

class DeviceFailure : public SimFixture, public ::testing::WithParamInterface<DeviceFailureCase> {};

TEST_P(DeviceFailure, IsNamedOnTheMessageLineTheCycleRunsOnAndAConfigurationCommandBringsItBack) {
    const DeviceFailureCase& c = GetParam();
    Ini(c.ini);
    dir_.Write("HELLO.WAV", WaveOf(1000));
    Script(std::string("100 clip ") + c.command + "\n" +          //
           "3000 clip " + c.reconfigure + "\n" +                  //
           "3500 clip {$QuorinZOR;1;4;}\n" +                      //
           "4000 clip {$QuorinZOR;1;8;}\n");
    World().At(c.failAt, [this, &c] { World().FailDevice(c.failure); });
    RunTo(5000);

    // Told once, by the first line operation after the failure.
    EXPECT_THAT(Lines("label LabelMessage", c.failAt), ElementsAre(std::to_string(c.reportedAt) +
                                                                   " label LabelMessage " + c.failure));
    EXPECT_FALSE(Lines("out |in ", 101, c.failAt - 1).empty()) << "the device worked before";
    EXPECT_THAT(Lines("out |in ", c.failAt, 2999), IsEmpty()) << "a dead device takes no writes";

    // The cycle keeps its timing and ends in receive with PTT off called.
    EXPECT_EQ(TimeOf("status 0", 2), c.receiveAt);
    EXPECT_EQ(Lines("ptt off", c.receiveAt, c.receiveAt).size(), 1u);
    EXPECT_EQ(Form().LabelStatus.Caption(), "RX");

    // The configuration command opens the device again: the lines work.
    EXPECT_EQ(TimeOf("clipboard empty", 2), 3000);
    EXPECT_THAT(Lines("out ", 3500, 3500), ElementsAreArray(c.pttOnWrites));
    EXPECT_FALSE(Lines("out ", 4000, 4000).empty()) << "abort drops PTT on the device again";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DeviceFailure,
    ::testing::Values(
        // TEST at 100 characters a minute: key units from 351 to 1611, each a write.
        DeviceFailureCase{"SerialMidCw", "", "{$QuorinZOR;1;1;TEST;100;0}", 600, "COM2 /dev/ttyS1: Input/output error",
                          651, 2111, "{$QuorinZOR;1;0;250;250;1;2}", {"3500 out 0x2FC 0x02", "3500 out 0x2F8 0x00"}},
        // The detect input is read every tick: the failure shows even between key writes.
        DeviceFailureCase{"SerialPttDetectRead", "PTTDetect=1", "{$QuorinZOR;1;1;TEST;100;0}", 600,
                          "COM2 /dev/ttyS1: Input/output error", 600, 2111, "{$QuorinZOR;1;0;250;250;1;2}",
                          {"3500 out 0x2FC 0x02", "3500 out 0x2F8 0x00"}},
        // Read-modify-write: the read of the control register meets it.
        DeviceFailureCase{"ParallelRmwMidCw", "InterfaceMode=4\nInterfaceAddress=1", "{$QuorinZOR;1;1;TEST;100;0}",
                          600, "LPT1 /dev/parport0: Input/output error", 651, 2111, "{$QuorinZOR;1;0;250;250;4;1}",
                          {"3500 out 0x37A 0x0D"}},
        // Nothing touches the port while a voice message plays: PTT off at its end finds it.
        DeviceFailureCase{"ParallelDuringVoice", "InterfaceMode=2\nInterfaceAddress=1", "{$QuorinZOR;1;2;HELLO.WAV;0}",
                          600, "LPT1 /dev/parport0: Input/output error", 1601, 1601, "{$QuorinZOR;1;0;250;250;2;1}",
                          {"3500 out 0x37A 0x0F", "3500 out 0x378 0x00"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zor::test
