// The CUSE line tells the keyer its last host has gone: the device's session
// driven by a stand-in for the kernel (a packet socket where /dev/cuse would
// be, speaking the FUSE protocol), so the release counting and its order
// after the host's bytes are seen without a kernel that has CUSE.
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QtApp.h"
#include "platform/os/Sys.h"
#include "platform/real/CuseLine.h"

namespace zor::test {
namespace {

// The real system, but /dev/cuse is the device end of a packet socket pair
// and the keyer's node is there as soon as asked for.
class FakeCuseSys : public sys::RealSys {
public:
    int kernel = -1;  // the kernel's end
    ~FakeCuseSys() override {
        if (kernel >= 0) ::close(kernel);
    }
    int Open(const char* path, int flags) override {
        if (std::string(path) != "/dev/cuse") return RealSys::Open(path, flags);
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
        kernel = pair[0];
        // The kernel's first word, before the device's open returns.
        struct {
            fuse_in_header in;
            cuse_init_in init;
        } message{};
        message.in.len = sizeof message;
        message.in.opcode = CUSE_INIT;
        message.in.unique = 1;
        message.init = {FUSE_KERNEL_VERSION, FUSE_KERNEL_MINOR_VERSION, 0, CUSE_UNRESTRICTED_IOCTL};
        if (::write(kernel, &message, sizeof message) != sizeof message) return -1;
        return pair[1];
    }
    int Stat(const char* path, struct stat* status) override {
        if (std::string(path).rfind(CuseLine::kNodePrefix, 0) == 0) {
            *status = {};
            status->st_mode = S_IFCHR | 0600;
            return 0;
        }
        return RealSys::Stat(path, status);
    }
};

// What the kernel says to the device, and the device's answers.
class Kernel {
public:
    // The device has answered the init FakeCuseSys sent (unique 1).
    explicit Kernel(int fd) : fd_(fd), unique_(1) { Answer(0); }

    // Sends a request and returns its answer's body; the answer's error is 0.
    std::vector<char> Ask(uint32_t opcode, const void* body, std::size_t size, const std::string& data = {}) {
        fuse_in_header in{};
        in.len = static_cast<uint32_t>(sizeof in + size + data.size());
        in.opcode = opcode;
        in.unique = ++unique_;
        in.nodeid = 1;
        std::string message(reinterpret_cast<const char*>(&in), sizeof in);
        message.append(static_cast<const char*>(body), size).append(data);
        EXPECT_EQ(::write(fd_, message.data(), message.size()), static_cast<ssize_t>(message.size()));
        return Answer(opcode);
    }

    std::vector<char> Answer(uint32_t opcode) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) {
            ADD_FAILURE() << "no answer to opcode " << opcode;
            return {};
        }
        std::vector<char> answer(64 * 1024);
        const ssize_t got = ::read(fd_, answer.data(), answer.size());
        fuse_out_header out{};
        if (got < static_cast<ssize_t>(sizeof out)) {
            ADD_FAILURE() << "a short answer to opcode " << opcode;
            return {};
        }
        std::memcpy(&out, answer.data(), sizeof out);
        EXPECT_EQ(out.unique, unique_);
        EXPECT_EQ(out.error, 0) << "opcode " << opcode;
        return {answer.begin() + sizeof out, answer.begin() + got};
    }

    uint64_t OpenFile() {
        const fuse_open_in open{O_RDWR, 0};
        const std::vector<char> answer = Ask(FUSE_OPEN, &open, sizeof open);
        fuse_open_out out{};
        if (answer.size() >= sizeof out) std::memcpy(&out, answer.data(), sizeof out);
        return out.fh;
    }
    void Write(uint64_t fh, const std::string& bytes) {
        fuse_write_in write{};
        write.fh = fh;
        write.size = static_cast<uint32_t>(bytes.size());
        write.flags = O_RDWR;
        Ask(FUSE_WRITE, &write, sizeof write, bytes);
    }
    void Release(uint64_t fh) {
        fuse_release_in release{};
        release.fh = fh;
        release.flags = O_RDWR;
        Ask(FUSE_RELEASE, &release, sizeof release);
    }

private:
    int fd_;
    uint64_t unique_;
};

// What the keyer was handed, in order: the host's bytes, and "|" for each gone.
struct Heard {
    std::string seen;
    int gone = 0;
};

class CuseGone : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ASSERT_EQ(line_.Open("on", [this](const std::string& bytes) { heard_.seen += bytes; }), "");
        line_.OnHostsGone([this] {
            heard_.seen += '|';
            ++heard_.gone;
        });
        kernel_ = std::make_unique<Kernel>(os_.kernel);
    }

    FakeCuseSys os_;
    sys::ScopedSys scoped_{os_};
    CuseLine line_;
    std::unique_ptr<Kernel> kernel_;
    Heard heard_;
};

TEST_F(CuseGone, TheLastReleaseIsToldAfterEveryByteItsHostsWrote) {
    const uint64_t first = kernel_->OpenFile();
    const uint64_t second = kernel_->OpenFile();
    kernel_->Write(first, std::string("\x00\x02", 2));
    kernel_->Release(first);
    RunLoopFor(100);
    EXPECT_EQ(heard_.gone, 0) << "told while a host still had the device open";
    // More than one wake-up reads, so the release waits for the last batch.
    const std::string many(3000, 'E');
    kernel_->Write(second, many + "\x18\x01");
    kernel_->Release(second);
    ASSERT_TRUE(RunUntil([&] { return heard_.gone > 0; }));
    EXPECT_EQ(heard_.seen, std::string("\x00\x02", 2) + many + "\x18\x01|") << "told before the last bytes";

    // Each host that comes and goes again is told of.
    const uint64_t third = kernel_->OpenFile();
    kernel_->Write(third, "\x0B\x01");
    kernel_->Release(third);
    ASSERT_TRUE(RunUntil([&] { return heard_.gone > 1; }));
    EXPECT_EQ(heard_.seen.substr(heard_.seen.size() - 3), "\x0B\x01|");
    RunLoopFor(50);
    EXPECT_EQ(heard_.gone, 2);
}

TEST_F(CuseGone, ALostSessionIsTold) {
    const uint64_t host = kernel_->OpenFile();
    kernel_->Write(host, "\x18\x01");
    // The kernel ends the device while the host holds it.
    ::close(os_.kernel);
    os_.kernel = -1;
    ASSERT_TRUE(RunUntil([&] { return heard_.gone > 0; }));
    EXPECT_EQ(heard_.seen, "\x18\x01|");
    // An idle keyer asks before it sleeps.
    EXPECT_TRUE(line_.HasNotice());
    EXPECT_NE(line_.TakeNotice().find("has gone"), std::string::npos);
    EXPECT_FALSE(line_.HasNotice());
    RunLoopFor(50);
    EXPECT_EQ(heard_.gone, 1);
}

TEST_F(CuseGone, NothingIsToldAfterClose) {
    const uint64_t host = kernel_->OpenFile();
    kernel_->Write(host, "\x18\x01");
    // Answered: the session has told of the release before the line closes.
    kernel_->Release(host);
    line_.Close();
    RunLoopFor(100);
    EXPECT_EQ(heard_.gone, 0);
}

}  // namespace
}  // namespace zor::test
