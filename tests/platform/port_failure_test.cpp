// A port device that fails while the keyer uses it, against devices in
// memory: the keyer must hear of it once, in words the operator can act on,
// and choosing the same port again must not drop lines the keyer holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>

#include "PortsFixture.h"

namespace zor::test {
namespace {

using ::testing::ElementsAre;

class PortFailure : public PortsFixture {};

struct SetFailureCase {
    const char* name;
    void (*arrange)(FakeSys&);
    std::string expected;
};

void PrintTo(const SetFailureCase& c, std::ostream* os) { *os << c.name; }

class ModemControlSetFails : public PortFailure, public ::testing::WithParamInterface<SetFailureCase> {};

TEST_P(ModemControlSetFails, YieldsOneFailureNamingPortDeviceAndError) {
    const SetFailureCase& c = GetParam();
    c.arrange(fake_);
    ASSERT_EQ(Ports().Select(1, kCom2), "");
    Ports().Out(kCom2 + 4, 0x02);
    EXPECT_EQ(Ports().TakeFailure(), "") << "a working device has nothing to tell";

    fake_.failIoctl.request = TIOCMSET;
    fake_.failIoctl.error = EIO;
    fake_.failIoctl.times = -1;
    testing::internal::CaptureStderr();
    Ports().Out(kCom2 + 4, 0x03);
    EXPECT_EQ(Ports().TakeFailure(), c.expected);
    EXPECT_EQ(Ports().TakeFailure(), "") << "each failure is told once";
    // The dead port neither fails again nor says so again.
    for (int i = 0; i < 3; ++i) {
        Ports().Out(kCom2 + 4, 0x00);
        Ports().In(kCom2 + 6);
    }
    EXPECT_EQ(Ports().TakeFailure(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the keyer tells the operator; the port says nothing itself";
}

INSTANTIATE_TEST_SUITE_P(
    Ports, ModemControlSetFails,
    ::testing::Values(SetFailureCase{"SystemTty", [](FakeSys& f) { f.Tty("/dev/ttyS1"); },
                                     "COM2 /dev/ttyS1: Input/output error"},
                      SetFailureCase{"UsbAdapterLink",
                                     [](FakeSys& f) {
                                         f.Tty("/dev/ttyUSB0");
                                         f.Link("COM2", "/dev/ttyUSB0");
                                     },
                                     "COM2 ./COM2 -> /dev/ttyUSB0: Input/output error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortFailure, EveryNewFailureIsToldAgainButAFailedOpenOnlyBySelect) {
    fake_.Tty("/dev/ttyS1");
    fake_.Parport("/dev/parport0");
    testing::internal::CaptureStderr();
    fake_.nodes["/dev/ttyS1"].openError = EACCES;
    // A user outside the dialout group hears how to get in.
    EXPECT_EQ(Ports().Select(1, kCom2), "COM2 /dev/ttyS1: Permission denied; the user needs the dialout group (sudo adduser $USER dialout, then log in again)");
    EXPECT_EQ(Ports().TakeFailure(), "") << "Select has told it already";

    fake_.nodes["/dev/ttyS1"].openError = 0;
    ASSERT_EQ(Ports().Select(1, kCom2), "");
    fake_.failIoctl.request = TIOCMGET;
    fake_.failIoctl.error = EIO;
    fake_.failIoctl.times = 1;
    Ports().In(kCom2 + 6);
    EXPECT_EQ(Ports().TakeFailure(), "COM2 /dev/ttyS1: Input/output error");

    // Another port, another failure: told in its own words.
    ASSERT_EQ(Ports().Select(2, kLpt1), "");
    fake_.failIoctl.request = PPWCONTROL;
    fake_.failIoctl.error = ENODEV;
    fake_.failIoctl.times = 1;
    Ports().Out(kLpt1 + 2, 0x0F);
    EXPECT_EQ(Ports().TakeFailure(), "LPT1 /dev/parport0: No such device");
    EXPECT_EQ(Ports().TakeFailure(), "");
    testing::internal::GetCapturedStderr();
}

// A configuration command that changes only the delays selects the same
// port again while a PTT command may hold the transmitter on.
TEST_F(PortFailure, SamePortSelectedAgainKeepsTheOpenDeviceAndItsLines) {
    FakeNode& tty = fake_.Tty("/dev/ttyS1");
    ASSERT_EQ(Ports().Select(1, kCom2), "");
    Ports().Out(kCom2 + 4, 0x02);
    fake_.log.clear();

    ASSERT_EQ(Ports().Select(1, kCom2), "");
    EXPECT_THAT(fake_.log, ElementsAre("TIOCMGET")) << "only asked whether it still answers";
    EXPECT_EQ(tty.tty.modem & (TIOCM_DTR | TIOCM_RTS), TIOCM_RTS) << "PTT stays on";

    FakeNode& pp = fake_.Parport("/dev/parport0");
    ASSERT_EQ(Ports().Select(2, kLpt1), "");
    Ports().Out(kLpt1 + 2, 0x0F);
    fake_.log.clear();
    ASSERT_EQ(Ports().Select(4, kLpt1), "") << "modes 2 and 4 drive the same port";
    EXPECT_THAT(fake_.log, ElementsAre("PPRCONTROL"));
    EXPECT_TRUE(pp.parport.claimed);
}

struct ReopenCase {
    const char* name;
    void (*change)(FakeSys&);
};

void PrintTo(const ReopenCase& c, std::ostream* os) { *os << c.name; }

class SamePortReopened : public PortFailure, public ::testing::WithParamInterface<ReopenCase> {};

TEST_P(SamePortReopened, WhenTheOldDeviceIsGoneOrAnotherIsMeant) {
    fake_.Tty("/dev/ttyUSB0");
    fake_.Tty("/dev/ttyUSB1");
    fake_.Link("COM2", "/dev/ttyUSB0");
    ASSERT_EQ(Ports().Select(1, kCom2), "");
    GetParam().change(fake_);
    fake_.log.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Ports().Select(1, kCom2), "");
    testing::internal::GetCapturedStderr();
    EXPECT_THAT(fake_.log, ::testing::Contains("close"));
    EXPECT_THAT(fake_.log, ::testing::Contains("open COM2"));
    EXPECT_EQ(fake_.OpenCount(), 1u);
    EXPECT_EQ(Ports().TakeFailure(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Ports, SamePortReopened,
    ::testing::Values(
        // Unplugged and plugged in again unnoticed: the old descriptor is hung up.
        ReopenCase{"OldDescriptorHungUp",
                   [](FakeSys& f) {
                       f.failIoctl.request = TIOCMGET;
                       f.failIoctl.error = EIO;
                       f.failIoctl.times = 1;
                   }},
        // The operator pointed COM2 at another adapter.
        ReopenCase{"LinkRetargeted", [](FakeSys& f) { f.links["COM2"] = "/dev/ttyUSB1"; }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zor::test
