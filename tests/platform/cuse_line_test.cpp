// The CUSE line where no device can be made (this machine's kernel, or a user
// without /dev/cuse): it says why and leaves nothing open, and `on` takes the
// pty in its place; a link a dead keyer left to its own device is replaced.
// The device itself is tested in a kernel that has CUSE (tests/vm).
#include <dirent.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "QtApp.h"
#include "TempWorkDir.h"
#include "platform/os/Sys.h"
#include "platform/real/CuseLine.h"
#include "platform/real/WinkeyLine.h"

namespace zor::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The real system, but /dev/cuse cannot be opened.
class NoCuseSys : public sys::RealSys {
public:
    int error = ENOENT;
    int opensOfCuse = 0;
    int Open(const char* path, int flags) override {
        if (std::string(path) == "/dev/cuse") {
            ++opensOfCuse;
            errno = error;
            return -1;
        }
        return RealSys::Open(path, flags);
    }
};

int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST(CuseLine, WithoutCuseOnTakesThePtyAndTheReasonNamesDevCuse) {
    App();
    NoCuseSys os;
    sys::ScopedSys scoped(os);
    for (const int error : {ENOENT, EACCES, ENODEV}) {
        SCOPED_TRACE(error);
        os.error = error;
        const int before = OpenDescriptors();
        CuseLine cuse;
        EXPECT_EQ(cuse.Open("on", [](const std::string&) {}), std::string("/dev/cuse: ") + sys::ErrorText(error));
        EXPECT_EQ(cuse.Where(), "");
        EXPECT_EQ(OpenDescriptors(), before) << "a descriptor left open";

        TempWorkDir dir("zor-cuse");
        WinkeyLine line({dir.Path().string(), true, nullptr,
                         [](ArrivedInput* first) { return std::make_unique<CuseLine>(first); },
                         CuseLine::kNodePrefix});
        const int tried = os.opensOfCuse;
        ASSERT_EQ(line.Open("on", [](const std::string&) {}), "");
        EXPECT_EQ(os.opensOfCuse, tried + 1) << "the device is tried first";
        EXPECT_THAT(fs::read_symlink(dir.Path() / "WINKEY").string(), StartsWith("/dev/pts/"));
        line.Close();
    }
}

TEST(CuseLine, ALinkADeadKeyerLeftToItsOwnDeviceIsReplaced) {
    App();
    NoCuseSys os;
    sys::ScopedSys scoped(os);
    TempWorkDir dir("zor-cuse");
    fs::create_symlink(std::string(CuseLine::kNodePrefix) + "999999", dir.Path() / "WINKEY");
    WinkeyLine line({dir.Path().string(), true, nullptr,
                     [](ArrivedInput* first) { return std::make_unique<CuseLine>(first); }, CuseLine::kNodePrefix});
    ASSERT_EQ(line.Open("on", [](const std::string&) {}), "");
    EXPECT_THAT(fs::read_symlink(dir.Path() / "WINKEY").string(), StartsWith("/dev/pts/"));
    EXPECT_THAT(line.TakeNotice(), HasSubstr("replaced"));
}

}  // namespace
}  // namespace zor::test
