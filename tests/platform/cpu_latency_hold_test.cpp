// PM QoS through /dev/cpu_dma_latency behind a fake system-call seam: the
// request opened once and kept, one four-byte write per change of hold, the
// bound this machine's idle driver needs, and a device that will not open.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/os/StderrNotices.h"
#include "platform/os/Sys.h"
#include "platform/real/CpuLatencyHold.h"

namespace zor::test {
namespace {

constexpr const char* kDevice = "/fake/cpu_dma_latency";
constexpr const char* kDriver = "/fake/current_driver";
constexpr int kDeviceFd = 5000;
constexpr int kDriverFd = 5001;

class QosSys : public sys::RealSys {
public:
    int deviceError = 0;   // open of the device fails with this
    int writeError = 0;    // every write fails with this
    std::string driver;    // the idle driver file's text; "" : there is none
    int deviceFlags = -1;
    bool deviceOpen = false;
    std::vector<int32_t> written;

    int Open(const char* path, int flags) override {
        if (std::strcmp(path, kDevice) == 0) {
            if (deviceError != 0) return Fail(deviceError);
            deviceFlags = flags;
            deviceOpen = true;
            return kDeviceFd;
        }
        if (std::strcmp(path, kDriver) == 0) return driver.empty() ? Fail(ENOENT) : kDriverFd;
        return RealSys::Open(path, flags);
    }
    ssize_t Read(int fd, void* buffer, size_t size) override {
        if (fd != kDriverFd) return RealSys::Read(fd, buffer, size);
        const size_t n = std::min(size, driver.size());
        std::memcpy(buffer, driver.data(), n);
        return static_cast<ssize_t>(n);
    }
    ssize_t Write(int fd, const void* buffer, size_t size) override {
        if (fd != kDeviceFd) return RealSys::Write(fd, buffer, size);
        if (writeError != 0) return Fail(writeError);
        if (size != sizeof(int32_t)) return Fail(EINVAL);
        int32_t value = 0;
        std::memcpy(&value, buffer, sizeof value);
        written.push_back(value);
        return static_cast<ssize_t>(size);
    }
    int Close(int fd) override {
        if (fd == kDeviceFd) {
            deviceOpen = false;
            return 0;
        }
        if (fd == kDriverFd) return 0;
        return RealSys::Close(fd);
    }

private:
    static int Fail(int error) {
        errno = error;
        return -1;
    }
};

class Lines : public Notices {
public:
    std::vector<std::string> told;
    void Tell(const std::string& line) override { told.push_back(line); }
};

class CpuLatency : public ::testing::Test {
protected:
    CpuLatency() { InstallStandardError(&lines_); }
    ~CpuLatency() override { InstallStandardError(nullptr); }
    QosSys sys_;
    sys::ScopedSys scope_{sys_};
    Lines lines_;
};

TEST_F(CpuLatency, OneWritePerChangeOfHoldTheRequestKeptOpenUntilTheEnd) {
    sys_.driver = "intel_idle\n";
    {
        CpuLatencyHold hold(kDevice, kDriver);
        ASSERT_TRUE(hold.Available());
        EXPECT_EQ(sys_.deviceFlags & O_ACCMODE, O_WRONLY);
        EXPECT_TRUE(sys_.deviceFlags & O_NONBLOCK);
        EXPECT_TRUE(sys_.deviceFlags & O_CLOEXEC);
        EXPECT_TRUE(sys_.written.empty()) << "opening alone asks nothing of the processors";
        hold.Hold(false);
        hold.Hold(true);
        hold.Hold(true);
        hold.Hold(false);
        hold.Hold(false);
        hold.Hold(true);
        EXPECT_EQ(sys_.written, (std::vector<int32_t>{CpuLatencyHold::kBoundUs, CpuLatencyHold::kReleaseUs,
                                                       CpuLatencyHold::kBoundUs}));
        EXPECT_TRUE(sys_.deviceOpen);
        EXPECT_EQ(hold.Said(), "zor: processors held quick to wake while sending (/fake/cpu_dma_latency at 50 us)");
    }
    EXPECT_FALSE(sys_.deviceOpen) << "closing the request ends it";
}

TEST_F(CpuLatency, TheBoundFollowsTheIdleDriver) {
    struct Case {
        const char* driver;
        int32_t bound;
    };
    const Case cases[] = {{"haltpoll\n", CpuLatencyHold::kGuestHaltBoundUs},
                          {"intel_idle\n", CpuLatencyHold::kBoundUs},
                          {"", CpuLatencyHold::kBoundUs}};  // no idle driver at all
    for (const Case& c : cases) {
        sys_.driver = c.driver;
        sys_.written.clear();
        CpuLatencyHold hold(kDevice, kDriver);
        EXPECT_EQ(hold.BoundUs(), c.bound) << c.driver;
        hold.Hold(true);
        EXPECT_EQ(sys_.written, std::vector<int32_t>{c.bound}) << c.driver;
    }
}

TEST_F(CpuLatency, ADeviceThatWillNotOpenHoldsNothingAndSaysWhy) {
    sys_.deviceError = EACCES;
    CpuLatencyHold hold(kDevice, kDriver);
    EXPECT_FALSE(hold.Available());
    hold.Hold(true);
    hold.Hold(false);
    EXPECT_TRUE(sys_.written.empty());
    EXPECT_EQ(hold.Said(),
              "zor: processors not held quick to wake while sending (/fake/cpu_dma_latency: Permission denied): on "
              "an idle machine key edges may come later");
}

TEST_F(CpuLatency, AFailedWriteIsSaidOnce) {
    CpuLatencyHold hold(kDevice, kDriver);
    sys_.writeError = EINVAL;
    hold.Hold(true);
    hold.Hold(false);
    hold.Hold(true);
    EXPECT_EQ(lines_.told, std::vector<std::string>{"zor: /fake/cpu_dma_latency: write: Invalid argument"});
}

}  // namespace
}  // namespace zor::test
