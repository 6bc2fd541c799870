// The parallel port's guard and the locks that keep one keyer per port and
// per station directory: the guard's work against a device in memory, a
// guard that cannot start, and the holder named from the kernel's lock list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "PortsFixture.h"
#include "platform/real/LockHolder.h"
#include "platform/real/ParallelGuard.h"
#include "platform/real/StationLock.h"

namespace zor::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The guard's side of its socket, and the device as the keyer left it.
class GuardWork : public PortsFixture {
protected:
    void SetUp() override { Arm(); }
    void TearDown() override { Disarm(); }
    // A claimed port and a fresh socket between keyer and guard.
    void Arm() {
        node_ = &fake_.Parport("/dev/parport0");
        device_ = fake_.Open("/dev/parport0", O_RDWR);
        ASSERT_EQ(fake_.Ioctl(device_, PPCLAIM, nullptr), 0);
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        keyer_ = ends[0];
        guard_ = ends[1];
        ClearLog();
    }
    void Disarm() {
        if (keyer_ >= 0) ::close(keyer_);
        if (guard_ >= 0) ::close(guard_);
        keyer_ = guard_ = -1;
    }
    void KeyerDies() {
        ::close(keyer_);
        keyer_ = -1;
    }

    FakeNode* node_ = nullptr;
    int device_ = -1, keyer_ = -1, guard_ = -1;
};

TEST_F(GuardWork, AKeyerGoneWithKeyAndPttOnLeavesThePortAtRest) {
    struct Case {
        bool readModifyWrite;
        uint8_t left;
        uint8_t control;
        std::vector<std::string> calls;
    };
    // Mode 2 leaves 0x07 with the key down (PTT on, /SELECTIN cleared); mode 4
    // keeps the /AUTOFD it finds.
    const Case cases[] = {
        {false, 0x07, 0x0A, {"PPWCONTROL 0A", "PPWDATA 00"}},
        {true, 0x07, 0x0A, {"PPRCONTROL", "PPWCONTROL 0A"}},
        {true, 0x05, 0x08, {"PPRCONTROL", "PPWCONTROL 08"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        Disarm();
        Arm();
        node_->parport.control = c.left;
        node_->parport.data = 0x55;
        KeyerDies();
        GuardParallelPort(guard_, device_, c.readModifyWrite);
        EXPECT_EQ(fake_.log, c.calls);
        EXPECT_EQ(node_->parport.control, c.control);
        EXPECT_EQ(node_->parport.data, c.readModifyWrite ? 0x55 : 0x00);
    }
}

TEST_F(GuardWork, APortReleasedInOrderIsNotTouched) {
    node_->parport.control = 0x07;
    ASSERT_EQ(::send(keyer_, "r", 1, MSG_NOSIGNAL), 1);
    KeyerDies();
    GuardParallelPort(guard_, device_, false);
    EXPECT_THAT(fake_.log, IsEmpty());
    EXPECT_EQ(node_->parport.control, 0x07);
}

TEST_F(GuardWork, APortNoLongerClaimedIsNotTouched) {
    // The keyer released it (and another keyer may have the port now): the
    // shared description answers EINVAL, and the guard leaves it.
    ASSERT_EQ(fake_.Ioctl(device_, PPRELEASE, nullptr), 0);
    node_->parport.control = 0x07;
    ClearLog();
    KeyerDies();
    GuardParallelPort(guard_, device_, false);
    EXPECT_THAT(fake_.log, ElementsAre("PPWCONTROL 0A"));
    EXPECT_EQ(node_->parport.control, 0x07);
}

// A guard that cannot start: the port works, and the operator hears it once.
class GuardStart : public PortsFixture {};

TEST_F(GuardStart, ThatFailsLeavesThePortWorkingAndIsToldOnce) {
    struct Case {
        const char* name;
        int FakeSys::*failure;
        const char* text;
    };
    const Case cases[] = {
        {"fork", &FakeSys::forkError, "fork: Resource temporarily unavailable"},
        {"socketpair", &FakeSys::socketPairError, "socketpair: Too many open files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNode& pp = fake_.Parport("/dev/parport0");
        fake_.*c.failure = c.failure == &FakeSys::forkError ? EAGAIN : EMFILE;
        ASSERT_EQ(Ports().Select(2, kLpt1), "");
        EXPECT_EQ(Ports().TakeNotice(),
                  std::string("LPT1 /dev/parport0: no guard to put the lines at rest if the keyer dies (") + c.text + ")");
        EXPECT_EQ(Ports().TakeNotice(), "");
        Ports().Out(kLpt1 + 2, 0x07);
        EXPECT_EQ(pp.parport.control, 0x07) << "the keyer still keys";
        // Opened again with the same failure: not told again.
        ASSERT_EQ(Ports().Select(0, 0), "");
        ASSERT_EQ(Ports().Select(2, kLpt1), "");
        EXPECT_EQ(Ports().TakeNotice(), "");
        // A guard that starts, then one that fails: told again.
        fake_.*c.failure = 0;
        ASSERT_EQ(Ports().Select(0, 0), "");
        ASSERT_EQ(Ports().Select(2, kLpt1), "");
        EXPECT_EQ(Ports().TakeNotice(), "");
        fake_.*c.failure = c.failure == &FakeSys::forkError ? EAGAIN : EMFILE;
        ASSERT_EQ(Ports().Select(0, 0), "");
        ASSERT_EQ(Ports().Select(2, kLpt1), "");
        EXPECT_NE(Ports().TakeNotice(), "");
        fake_.*c.failure = 0;
        ASSERT_EQ(Ports().Select(0, 0), "");
    }
}

// Another keyer holds the device: this one ends at once, before any line
// call (the lock comes before the drop of DTR and RTS, and before the claim).
using HeldPort = PortsFixture;

// A serial port another keyer holds is not even opened: the kernel raises DTR
// and RTS on every open of a tty, which would key the other keyer's radio.
TEST_F(HeldPort, ATtyAnotherKeyerHoldsIsNotOpened) {
    FakeNode& tty = fake_.Tty("/dev/ttyS1");
    tty.lockedElsewhere = true;
    fake_.procLocks = "1: FLOCK  ADVISORY  WRITE 4321 00:05:" + std::to_string(fake_.InodeOf("/dev/ttyS1")) + " 0 EOF\n";
    ClearLog();
    ::testing::internal::CaptureStderr();
    int status = -1;
    try {
        Ports().Select(1, kCom2);
    } catch (const FakeExit& exit) {
        status = exit.status;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "zor: COM2 /dev/ttyS1: in use by another keyer (PID 4321); this keyer ends\n");
    EXPECT_EQ(status, kExitHeld);
    EXPECT_THAT(fake_.log, ::testing::IsEmpty());
    EXPECT_EQ(tty.tty.modem & (TIOCM_DTR | TIOCM_RTS), 0);
}

TEST_F(HeldPort, EndsTheKeyerWithOneLineTouchingNoLine) {
    struct Case {
        int mode;
        uint16_t base;
        const char* device;
        const char* line;
    };
    const Case cases[] = {
        {2, kLpt1, "/dev/parport0", "zor: LPT1 /dev/parport0: in use by another keyer; this keyer ends\n"},
        {1, kCom2, "/dev/ttyS1", "zor: COM2 /dev/ttyS1: in use by another keyer; this keyer ends\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        FakeNode& node = c.mode == 1 ? fake_.Tty(c.device) : fake_.Parport(c.device);
        node.lockedElsewhere = true;
        ClearLog();
        ::testing::internal::CaptureStderr();
        int status = -1;
        try {
            Ports().Select(c.mode, c.base);
        } catch (const FakeExit& exit) {
            status = exit.status;
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(status, kExitHeld);
        // Opened, found locked, closed: no claim, no guard. A tty found so (the
        // other keyer locked it after the look-up, both starting at once) has
        // the lines its open raised dropped again.
        if (c.mode == 1) {
            EXPECT_THAT(fake_.log, ElementsAre(std::string("open ") + c.device, "lock", "TIOCMBIC DTR RTS", "close"));
            EXPECT_EQ(node.tty.modem & (TIOCM_DTR | TIOCM_RTS), 0);
        } else {
            EXPECT_THAT(fake_.log, ElementsAre(std::string("open ") + c.device, "lock", "close"));
        }
    }
}

TEST(LockHolderTest, NamesTheProcessHoldingTheFlock) {
    const std::string path = ::testing::TempDir() + "zor-lock-holder";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    struct stat status {};
    ASSERT_EQ(::fstat(fd, &status), 0);
    EXPECT_EQ(FlockHolder(status), 0) << "not locked yet";
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(FlockHolder(status), ::getpid());
    EXPECT_EQ(HolderText(::getpid()), "another keyer (PID " + std::to_string(::getpid()) + ")");
    ::close(fd);
    ::unlink(path.c_str());
}

TEST(StationLockTest, ASecondTakerIsRefusedNamingTheFirst) {
    const std::filesystem::path before = std::filesystem::current_path();
    char pattern[] = "/tmp/zor-station-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    std::filesystem::current_path(pattern);
    const StationLock first = TakeStationDirectory();
    // Another open of the directory is another holder, as another process is.
    const StationLock second = TakeStationDirectory();
    std::filesystem::current_path(before);
    EXPECT_FALSE(first.refused);
    EXPECT_EQ(first.text, "");
    EXPECT_TRUE(second.refused);
    EXPECT_EQ(second.text, std::string("the station directory ") + pattern + " is in use by another keyer (PID " +
                               std::to_string(::getpid()) + "); this keyer ends");
    std::filesystem::remove(pattern);
}

}  // namespace
}  // namespace zor::test
