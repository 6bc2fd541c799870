// The PC port registers on Linux devices, against devices in memory: how a
// tty is opened without keying the radio, which device a port name means,
// what each emulated register does, and how a dead device is handled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PortsFixture.h"

namespace zor::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class PortsTest : public PortsFixture {};

TEST_F(PortsTest, TtyOpensWithLinesDroppedFirstThenClocalAndHupcl) {
    FakeNode& tty = fake_.Tty("/dev/ttyS1");
    ASSERT_EQ(Ports().Select(1, kCom2), "");

    ASSERT_GE(fake_.log.size(), 5u);
    EXPECT_EQ(fake_.log[0], "open /dev/ttyS1");
    EXPECT_EQ(fake_.lastOpenFlags, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // The open raised DTR and RTS; once the port is the keyer's (locked, and
    // closed to other openers), the very next call takes them down again.
    EXPECT_EQ(fake_.log[1], "lock");
    EXPECT_EQ(fake_.log[2], "TIOCEXCL");
    EXPECT_EQ(fake_.log[3], "TIOCMBIC DTR RTS");
    EXPECT_EQ(tty.tty.modem & (TIOCM_DTR | TIOCM_RTS), 0);
    EXPECT_THAT(fake_.log, testing::Contains("tcsetattr"));

    const termios& t = tty.tty.attributes;
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & HUPCL, 0u);
    // Hardware flow control would have the kernel drive RTS, which is PTT.
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    // Changing the speed (from 0 baud above all) would raise the lines again.
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
}

TEST_F(PortsTest, ReselectPutsTheOldTtyAtRestBeforeClosingIt) {
    FakeNode& tty = fake_.Tty("/dev/ttyS1");
    fake_.Tty("/dev/ttyS0");
    ASSERT_EQ(Ports().Select(1, kCom2), "");
    Ports().Out(kCom2 + 4, 0x03);
    ClearLog();

    ASSERT_EQ(Ports().Select(1, 0x3F8), "");
    ASSERT_GE(fake_.log.size(), 3u);
    EXPECT_EQ(fake_.log[0], "TIOCMBIC DTR RTS");
    EXPECT_EQ(fake_.log[1], "TIOCNXCL");
    EXPECT_EQ(fake_.log[2], "close");
    EXPECT_EQ(fake_.log[3], "open /dev/ttyS0");
    EXPECT_EQ(tty.tty.modem & (TIOCM_DTR | TIOCM_RTS), 0);
}

TEST_F(PortsTest, NoPortClosesTheDeviceAndTouchesNothing) {
    fake_.Tty("/dev/ttyS1");
    ASSERT_EQ(Ports().Select(1, kCom2), "");
    ClearLog();
    for (int mode : {0, 1, 3}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(Ports().Select(mode, mode == 1 ? 0 : kCom2), "");
    }
    EXPECT_THAT(fake_.log, ElementsAre("TIOCMBIC DTR RTS", "TIOCNXCL", "close"));
    ClearLog();
    EXPECT_EQ(Ports().In(kCom2 + 6), 0);
    Ports().Out(kCom2 + 4, 0x03);
    EXPECT_THAT(fake_.log, IsEmpty());
}

TEST_F(PortsTest, DestructorPutsTheLinesAtRest) {
    FakeNode& tty = fake_.Tty("/dev/ttyS1");
    ASSERT_EQ(Ports().Select(1, kCom2), "");
    Ports().Out(kCom2 + 4, 0x02);
    ClearLog();
    ports_.reset();
    EXPECT_THAT(fake_.log, ElementsAre("TIOCMBIC DTR RTS", "TIOCNXCL", "close"));
    EXPECT_EQ(tty.tty.modem & (TIOCM_DTR | TIOCM_RTS), 0);
}

struct NamingCase {
    int mode;
    uint16_t base;
    std::vector<std::pair<std::string, std::string>> links;  // in the working directory
    std::string opened;                                     // the path handed to open()
};

class DeviceNaming : public PortsTest, public ::testing::WithParamInterface<NamingCase> {};

TEST_P(DeviceNaming, PortNameInTheWorkingDirectoryWinsOverTheSystemDevice) {
    const NamingCase& c = GetParam();
    for (const char* tty : {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3", "/dev/ttyUSB0"}) fake_.Tty(tty);
    for (const char* pp : {"/dev/parport0", "/dev/parport1", "/dev/parport3"}) fake_.Parport(pp);
    for (const auto& [name, target] : c.links) fake_.Link(name, target);

    ASSERT_EQ(Ports().Select(c.mode, c.base), "");
    ASSERT_FALSE(fake_.log.empty());
    EXPECT_EQ(fake_.log[0], "open " + c.opened);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, DeviceNaming,
    ::testing::Values(NamingCase{1, 0x3F8, {}, "/dev/ttyS0"}, NamingCase{1, 0x2F8, {}, "/dev/ttyS1"},
                      NamingCase{1, 0x3E8, {}, "/dev/ttyS2"}, NamingCase{1, 0x2E8, {}, "/dev/ttyS3"},
                      NamingCase{1, 0x2F8, {{"COM2", "/dev/ttyUSB0"}}, "COM2"},
                      // Another port's file does not count.
                      NamingCase{1, 0x3F8, {{"COM2", "/dev/ttyUSB0"}}, "/dev/ttyS0"},
                      NamingCase{2, 0x378, {}, "/dev/parport0"}, NamingCase{2, 0x278, {}, "/dev/parport1"},
                      NamingCase{4, 0x278, {}, "/dev/parport1"},
                      NamingCase{2, 0x378, {{"LPT1", "/dev/parport3"}}, "LPT1"},
                      NamingCase{4, 0x278, {{"LPT2", "/dev/parport3"}}, "LPT2"}));

struct FailureCase {
    const char* name;
    int mode;
    uint16_t base;
    void (*arrange)(FakeSys&);
    std::string reason;
};

class OpenFailure : public PortsTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OpenFailure, NamesPortDeviceAndWhyAndLeavesThePortDead) {
    const FailureCase& c = GetParam();
    c.arrange(fake_);
    testing::internal::CaptureStderr();
    const std::string reason = Ports().Select(c.mode, c.base);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(err, "") << "the keyer tells the operator, once; the port says nothing itself";
    EXPECT_EQ(Ports().TakeFailure(), "") << "an open's failure comes back from Select alone";
    EXPECT_EQ(fake_.OpenCount(), 0u) << "the descriptor of a failed open is closed";
    ClearLog();
    EXPECT_EQ(Ports().In(c.base + 6), 0);
    EXPECT_EQ(Ports().In(c.base + 1), 0);
    Ports().Out(c.base + 4, 0x03);
    Ports().Out(c.base + 2, 0x07);
    EXPECT_THAT(fake_.log, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Ports, OpenFailure,
    ::testing::Values(
        FailureCase{"PermissionDenied", 1, kCom2, [](FakeSys& f) { f.Tty("/dev/ttyS1").openError = EACCES; },
                    "COM2 /dev/ttyS1: Permission denied; the user needs the dialout group (sudo adduser $USER dialout, then log in again)"},
        FailureCase{"LinkTargetMissing", 1, kCom2, [](FakeSys& f) { f.Link("COM2", "/dev/ttyUSB0"); },
                    "COM2 ./COM2 -> /dev/ttyUSB0: No such file or directory"},
        FailureCase{"NotATerminal", 1, 0x3F8, [](FakeSys& f) { f.nodes["COM1"].kind = FakeNode::kPlainFile; },
                    "COM1 ./COM1: not a serial port"},
        FailureCase{"NoUart", 1, 0x3E8, [](FakeSys& f) { f.Tty("/dev/ttyS2").openError = EIO; },
                    "COM3 /dev/ttyS2: Input/output error"},
        FailureCase{"NoParport", 2, kLpt1, [](FakeSys&) {}, "LPT1 /dev/parport0: No such file or directory"},
        FailureCase{"ParportPermissionDenied", 2, kLpt1,
                    [](FakeSys& f) { f.Parport("/dev/parport0").openError = EACCES; },
                    "LPT1 /dev/parport0: Permission denied; the user needs the lp group (sudo adduser $USER lp, then log in again)"},
        FailureCase{"ParportBusy", 4, 0x278,
                    [](FakeSys& f) { f.Parport("/dev/parport1").parport.claimError = EBUSY; },
                    "LPT2 /dev/parport1: cannot claim the port: Device or resource busy"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortsTest, ModemControlRegisterDrivesAndReadsDtrAndRts) {
    FakeNode& tty = fake_.Tty("/dev/ttyS1");
    ASSERT_EQ(Ports().Select(1, kCom2), "");
    struct Row {
        uint8_t value;
        int lines;
        std::vector<std::string> calls;
    };
    // Each write is one TIOCMSET of both lines: key and PTT never pass
    // through a state the keyer did not write.
    for (const Row& row : {Row{0x02, TIOCM_RTS, {"TIOCMSET RTS"}},
                           Row{0x03, TIOCM_DTR | TIOCM_RTS, {"TIOCMSET DTR RTS"}},
                           Row{0x02, TIOCM_RTS, {"TIOCMSET RTS"}},
                           Row{0x01, TIOCM_DTR, {"TIOCMSET DTR"}},
                           Row{0x00, 0, {"TIOCMSET"}},
                           Row{0xFC, 0, {"TIOCMSET"}}}) {
        SCOPED_TRACE(static_cast<int>(row.value));
        ClearLog();
        Ports().Out(kCom2 + 4, row.value);
        EXPECT_EQ(tty.tty.modem & (TIOCM_DTR | TIOCM_RTS), row.lines);
        EXPECT_EQ(fake_.log, row.calls);
        EXPECT_EQ(Ports().In(kCom2 + 4), row.value & 0x03);
    }
}

// Another program's open of the port (ModemManager probing it, as root past
// TIOCEXCL) raises DTR and RTS; the keyer's next edge puts both right, and a
// PC port's OUT2 (its interrupt) is kept as the open found it.
TEST_F(PortsTest, AnEdgeWritesBothLinesAndKeepsTheDriversOtherOutputs) {
    FakeNode& tty = fake_.Tty("/dev/ttyS1");
    constexpr int kOut2 = 0x4000;
    tty.tty.modem = kOut2;
    ASSERT_EQ(Ports().Select(1, kCom2), "");
    tty.tty.modem |= TIOCM_DTR | TIOCM_RTS;
    Ports().Out(kCom2 + 4, 0x02);
    EXPECT_EQ(tty.tty.modem & (TIOCM_DTR | TIOCM_RTS | kOut2), TIOCM_RTS | kOut2);
}

TEST_F(PortsTest, TransmitRegisterWritesTheByteAndShrugsOffAFullBuffer) {
    FakeNode& tty = fake_.Tty("/dev/ttyS1");
    ASSERT_EQ(Ports().Select(1, kCom2), "");
    Ports().Out(kCom2, 0x00);
    fake_.writeErrorOnce = EAGAIN;
    Ports().Out(kCom2, 0x55);
    Ports().Out(kCom2, 0x41);
    EXPECT_THAT(tty.tty.sent, ElementsAre(0x00, 0x41));
    EXPECT_EQ(Ports().TakeFailure(), "") << "a full buffer is no failure";
}

TEST_F(PortsTest, ModemStatusRegisterShowsTheInputLevels) {
    FakeNode& tty = fake_.Tty("/dev/ttyS1");
    tty.tty.modem = TIOCM_CTS | TIOCM_DSR | TIOCM_RI | TIOCM_CD;
    ASSERT_EQ(Ports().Select(1, kCom2), "");
    EXPECT_EQ(Ports().In(kCom2 + 6), 0xF0);
    tty.tty.modem = TIOCM_DSR | TIOCM_CD;
    tty.tty.counts.cts = 1;
    EXPECT_EQ(Ports().In(kCom2 + 6), 0xA1);
}

TEST_F(PortsTest, RegistersOutsideTheEmulatedOnesReadZeroAndIgnoreWrites) {
    FakeNode& tty = fake_.Tty("/dev/ttyS1");
    tty.tty.modem = TIOCM_CTS;
    ASSERT_EQ(Ports().Select(1, kCom2), "");
    ClearLog();
    for (uint16_t port : {uint16_t(kCom2 + 1), uint16_t(kCom2 + 2), uint16_t(kCom2 + 3), uint16_t(kCom2 + 5),
                          uint16_t(kCom2 + 7), uint16_t(0x3FC), uint16_t(0x37A), uint16_t(kCom2 + 8)}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(Ports().In(port), 0);
        Ports().Out(port, 0xFF);
    }
    EXPECT_EQ(Ports().In(kCom2), 0);
    EXPECT_THAT(fake_.log, IsEmpty());
}

// The PTT-detect input: a CTS change must be seen by exactly one sample.
TEST_F(PortsTest, DeltaCtsFromTheKernelsChangeCountIsSeenOnce) {
    FakeNode& tty = fake_.Tty("/dev/ttyS1");
    tty.tty.counts.cts = 7;  // changes before the keyer looked do not count
    ASSERT_EQ(Ports().Select(1, kCom2), "");
    EXPECT_EQ(Ports().In(kCom2 + 6) & 0x01, 0);

    tty.tty.counts.cts = 8;
    tty.tty.modem |= TIOCM_CTS;
    EXPECT_EQ(Ports().In(kCom2 + 6) & 0x01, 1);
    EXPECT_EQ(Ports().In(kCom2 + 6) & 0x01, 0);

    // A pulse between two samples: the level is back, the count has moved.
    tty.tty.counts.cts = 10;
    EXPECT_EQ(Ports().In(kCom2 + 6) & 0x01, 1);
    EXPECT_EQ(Ports().In(kCom2 + 6) & 0x01, 0);
}

TEST_F(PortsTest, DeltaCtsFallsBackToTheLevelWhereTheDriverKeepsNoCount) {
    FakeNode& tty = fake_.Tty("/dev/ttyS1");
    tty.tty.countsChanges = false;
    tty.tty.modem = TIOCM_CTS;  // the level at open is the first sample
    ASSERT_EQ(Ports().Select(1, kCom2), "");
    EXPECT_EQ(Ports().In(kCom2 + 6), 0x10);

    tty.tty.modem = 0;
    EXPECT_EQ(Ports().In(kCom2 + 6), 0x01);
    EXPECT_EQ(Ports().In(kCom2 + 6), 0x00);
    tty.tty.modem = TIOCM_CTS;
    EXPECT_EQ(Ports().In(kCom2 + 6), 0x11);
    EXPECT_EQ(Ports().In(kCom2 + 6), 0x10);
}

TEST_F(PortsTest, DeltaCtsSwitchesToTheLevelWhenTheCountStopsAnswering) {
    FakeNode& tty = fake_.Tty("/dev/ttyS1");
    ASSERT_EQ(Ports().Select(1, kCom2), "");
    EXPECT_EQ(Ports().In(kCom2 + 6), 0x00);
    tty.tty.countsChanges = false;
    tty.tty.modem = TIOCM_CTS;
    EXPECT_EQ(Ports().In(kCom2 + 6), 0x11);
    EXPECT_EQ(Ports().In(kCom2 + 6), 0x10);
}

TEST_F(PortsTest, ParallelRegistersGoThroughPpdev) {
    FakeNode& pp = fake_.Parport("/dev/parport0");
    pp.parport.status = 0x78;
    ASSERT_EQ(Ports().Select(2, kLpt1), "");
    // Locked against other keyers, claimed, and guarded by a child process.
    EXPECT_THAT(fake_.log, ElementsAre("open /dev/parport0", "lock", "PPCLAIM", "fork"));
    EXPECT_EQ(fake_.lastOpenFlags & O_ACCMODE, O_RDWR);
    EXPECT_NE(fake_.lastOpenFlags & O_CLOEXEC, 0);
    ClearLog();

    Ports().Out(kLpt1 + 2, 0x0F);
    Ports().Out(kLpt1, 0x00);
    EXPECT_EQ(Ports().In(kLpt1 + 2), 0x0F);
    Ports().Out(kLpt1 + 2, 0x0A);
    EXPECT_EQ(Ports().In(kLpt1 + 1), 0x78);
    EXPECT_EQ(pp.parport.control, 0x0A);
    // Registers ppdev is not asked for here: the data register is write-only
    // to the keyer, the status register read-only.
    EXPECT_EQ(Ports().In(kLpt1), 0);
    Ports().Out(kLpt1 + 1, 0xFF);
    Ports().Out(kLpt1 + 3, 0xFF);
    EXPECT_THAT(fake_.log,
                ElementsAre("PPWCONTROL 0F", "PPWDATA 00", "PPRCONTROL", "PPWCONTROL 0A", "PPRSTATUS"));
    ClearLog();

    // Closing only releases and unlocks: the lines stay as the keyer last
    // wrote them.
    ASSERT_EQ(Ports().Select(0, 0), "");
    EXPECT_THAT(fake_.log, ElementsAre("PPRELEASE", "unlock", "close"));
    EXPECT_THAT(fake_.reaped, ElementsAre(FakeSys::kFirstChild)) << "the guard collected";
    EXPECT_FALSE(pp.parport.claimed);
    EXPECT_EQ(pp.parport.control, 0x0A);
}

struct DeadCase {
    const char* name;
    int mode;
    uint16_t base;
    std::string device;
    void (*act)(DevicePorts&, uint16_t base);
};

class DeviceGoesAway : public PortsTest, public ::testing::WithParamInterface<DeadCase> {};

// A USB adapter pulled out mid-contest: every call now fails with EIO.
TEST_P(DeviceGoesAway, FailureIsReportedOnceAndThePortStaysDeadUntilSelect) {
    const DeadCase& c = GetParam();
    if (c.mode == 1)
        fake_.Tty(c.device);
    else
        fake_.Parport(c.device);
    ASSERT_EQ(Ports().Select(c.mode, c.base), "");

    fake_.failWith = EIO;
    testing::internal::CaptureStderr();
    c.act(Ports(), c.base);
    const std::string expected = std::string(c.mode == 1 ? "COM2 " : "LPT1 ") + c.device + ": Input/output error";
    EXPECT_EQ(Ports().TakeFailure(), expected);
    EXPECT_EQ(fake_.OpenCount(), 0u) << "the dead device is closed";

    ClearLog();
    for (int i = 0; i < 3; ++i) {
        c.act(Ports(), c.base);
        EXPECT_EQ(Ports().In(c.base + 6), 0);
        EXPECT_EQ(Ports().In(c.base + 1), 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_THAT(fake_.log, IsEmpty());
    EXPECT_EQ(Ports().TakeFailure(), "") << "told once";

    // Plugged back in, a new selection brings the port back.
    fake_.failWith = 0;
    EXPECT_EQ(Ports().Select(c.mode, c.base), "");
    EXPECT_EQ(Ports().TakeFailure(), "");
    ClearLog();
    c.act(Ports(), c.base);
    EXPECT_FALSE(fake_.log.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ports, DeviceGoesAway,
    ::testing::Values(
        DeadCase{"ModemControlWrite", 1, kCom2, "/dev/ttyS1", [](DevicePorts& p, uint16_t b) { p.Out(b + 4, 0x02); }},
        DeadCase{"TransmitWrite", 1, kCom2, "/dev/ttyS1", [](DevicePorts& p, uint16_t b) { p.Out(b, 0x00); }},
        DeadCase{"ModemStatusRead", 1, kCom2, "/dev/ttyS1", [](DevicePorts& p, uint16_t b) { p.In(b + 6); }},
        DeadCase{"ControlWrite", 2, kLpt1, "/dev/parport0", [](DevicePorts& p, uint16_t b) { p.Out(b + 2, 0x0A); }},
        DeadCase{"StatusRead", 2, kLpt1, "/dev/parport0", [](DevicePorts& p, uint16_t b) { p.In(b + 1); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zor::test
