// The virtual clock in microseconds: the network path's Morse units fall
// between milliseconds and print as MS.UUU, while everything on whole
// milliseconds prints as it always has (zor-sim's stored traces rely on it).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/keyer/Timer.h"
#include "platform/virtual/VirtualPlatform.h"

namespace zor::test {
namespace {

using ::testing::ElementsAre;

class MicroClock : public ::testing::Test {
protected:
    MicroClock() { InstallPlatform(world_.Services()); }
    ~MicroClock() override { InstallPlatform(Platform{}); }
    VirtualPlatform world_;
};

TEST_F(MicroClock, TicksBetweenMillisecondsPrintTheirMicroseconds) {
    world_.KeepLines(true);
    Timer unit(5, 0, [this] { world_.Line("unit"); }, true);
    Timer ms(0, 3, [this] { world_.Line("ms"); });
    world_.At(1, [&] {
        unit.SetIntervalMicros(2500);
        unit.SetEnabled(true);
        ms.SetEnabled(true);
    });
    // A blocking wait moves whole milliseconds; what fell due in it comes
    // after it, once, and the unit's grid goes on where it was.
    world_.At(6, [&] { world_.Sleep(2); });
    world_.Run(9);
    EXPECT_THAT(world_.TraceLines(), ElementsAre("3.500 unit", "4 ms", "6 sleep 2", "8 unit", "8 ms", "8.500 unit"));
    EXPECT_EQ(world_.NowMicros(), 8500);
    EXPECT_EQ(world_.Now(), 8);
}

TEST_F(MicroClock, RunStopsAtTheLastWholeMillisecondAsked) {
    Timer unit(5, 0, [this] { world_.Line("unit"); }, true);
    unit.Restart(1500);
    world_.Run(2);  // 1.500 is taken, 3.000 is not
    EXPECT_THAT(world_.TraceLines(), ElementsAre("1.500 unit"));
    unit.SetIntervalMicros(1500);  // the same interval: the count goes on
    world_.Run(3);
    EXPECT_THAT(world_.TraceLines(), ElementsAre("1.500 unit", "3 unit"));
}

}  // namespace
}  // namespace zor::test
