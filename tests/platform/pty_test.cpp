// A real pseudo-terminal in place of the radio's serial adapter: the
// descriptor the keyer holds must carry HUPCL, so that the kernel drops DTR
// and RTS (PTT and key) when the program dies without closing it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "TempWorkDir.h"
#include "platform/real/DevicePorts.h"
#include "platform/os/Fd.h"

namespace zor::test {
namespace {

namespace fs = std::filesystem;

TEST(PseudoTerminal, KeyerOpensCom2ThroughTheLinkWithHupclSet) {
    sys::Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(master) << "posix_openpt: " << std::strerror(errno);
    ASSERT_EQ(grantpt(master.Get()), 0);
    ASSERT_EQ(unlockpt(master.Get()), 0);
    const std::string slave = ptsname(master.Get());

    // The master sees the terminal's settings; a fresh one has no HUPCL, so
    // finding it afterwards means the keyer set it.
    termios before{};
    ASSERT_EQ(tcgetattr(master.Get(), &before), 0);
    ASSERT_EQ(before.c_cflag & HUPCL, 0u);

    // The keyer finds COM2 in its working directory.
    const TempWorkDir dir("zor-pty");
    fs::create_symlink(slave, dir.Path() / "COM2");
    {
        DevicePorts ports;
        EXPECT_EQ(ports.Select(1, 0x2F8), "");
        termios after{};
        ASSERT_EQ(tcgetattr(master.Get(), &after), 0);
        EXPECT_NE(after.c_cflag & HUPCL, 0u);
        EXPECT_NE(after.c_cflag & CLOCAL, 0u);
    }
}

}  // namespace
}  // namespace zor::test
