// The network intake's UDP port on a real socket and Qt's event loop:
// datagrams in with their sender, replies back to it, a port that is taken,
// an address not up yet that is bound once it comes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "FakeSys.h"
#include "QtApp.h"
#include "platform/os/Sys.h"
#include "platform/real/UdpNetwork.h"

namespace zor::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A UDP socket of the test's own on 127.0.0.1, a port the system chose.
class Peer {
public:
    Peer() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t length = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        timeval wait{2, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~Peer() { close(fd_); }
    uint16_t Port() const { return port_; }
    void SendTo(uint16_t port, const std::string& bytes) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The next datagram, "" after 2 s without one.
    std::string Receive() const {
        char buffer[1024];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

private:
    int fd_;
    uint16_t port_ = 0;
};

// A port free a moment ago.
uint16_t FreePort() { return Peer().Port(); }

class UdpTest : public ::testing::Test {
protected:
    UdpTest() { App(); }
    std::string Listen(uint16_t port) {
        return udp_.Listen(
            "127.0.0.1", port,
            [this](const std::string& bytes, const NetPeer& from) { got_.emplace_back(bytes, from); },
            [this](const std::string& still) { told_.push_back(still); });
    }
    UdpNetwork udp_;
    std::vector<std::pair<std::string, NetPeer>> got_;
    std::vector<std::string> told_;  // what the retries told
};

TEST_F(UdpTest, DatagramsComeWithTheirSenderAndRepliesGoBack) {
    const uint16_t port = FreePort();
    ASSERT_EQ(Listen(port), "");
    Peer logger;
    logger.SendTo(port, "\x1b" "230");
    logger.SendTo(port, "CQ TEST\r\n");
    logger.SendTo(port, std::string(300, 'E'));  // past 256 bytes: the rest is dropped
    ASSERT_TRUE(RunUntil([&] { return got_.size() == 3; }));
    EXPECT_EQ(got_[0].first, "\x1b" "230");
    EXPECT_EQ(got_[1].first, "CQ TEST\r\n");
    EXPECT_EQ(got_[2].first, std::string(256, 'E'));
    EXPECT_EQ(got_[0].second.address, 0x7F000001u);  // 127.0.0.1
    EXPECT_EQ(got_[0].second.port, logger.Port());
    udp_.Send(got_[1].second, "hcq\r\n");
    EXPECT_EQ(logger.Receive(), "hcq\r\n");
}

// A flood that never ends: every read of the keyer's socket gives a datagram.
// The socket itself holds one real datagram that is never read, so the event
// loop always finds it readable, as under a real flood.
// With emptyEvery, every so many reads find the socket empty (a reader just
// faster than the flood), and it is readable again at once all the same.
class FloodSys : public sys::RealSys {
public:
    int socket = -1;
    int emptyEvery = 0;
    int reads = 0;
    bool noUsage = false;  // the kernel tells nothing of the thread's sleeps
    int GetRusage(int who, rusage* usage) override {
        if (!noUsage) return RealSys::GetRusage(who, usage);
        errno = EINVAL;
        return -1;
    }
    ssize_t RecvFrom(int fd, void* buffer, size_t size, int flags, sockaddr* from, socklen_t* length) override {
        if (fd != socket) return RealSys::RecvFrom(fd, buffer, size, flags, from, length);
        if (emptyEvery > 0 && ++reads % (emptyEvery + 1) == 0) {
            errno = EAGAIN;
            return -1;
        }
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        peer.sin_port = htons(6789);
        std::memcpy(from, &peer, sizeof peer);
        *length = sizeof peer;
        static_cast<char*>(buffer)[0] = 'E';
        return 1;
    }
    int Socket(int domain, int type, int protocol) override {
        const int fd = RealSys::Socket(domain, type, protocol);
        if (socket < 0) socket = fd;
        return fd;
    }
};

// At real-time priority a thread that never blocks is killed (RLIMIT_RTTIME):
// under a flood the socket is left alone for a while now and then, and the
// thread sleeps. Finding the socket empty now and then is no sleep: the loop
// that finds a datagram again at its next poll never blocks either.
TEST_F(UdpTest, AFloodGetsAPauseNowAndThen) {
    struct Case {
        int emptyEvery;         // reads between empty ones (0: never empty)
        bool noUsage;           // without the thread's sleeps the count goes on
        std::size_t mostInRow;  // datagrams read between pauses at most
    };
    // 16 batches of 32 read back to back, then a millisecond (never less)
    // before the next; a preempted test may show more gaps, never fewer.
    // A logger's burst of a few hundred is thus read without a pause.
    for (const Case& c : {Case{0, false, 512}, Case{20, false, 520}, Case{20, true, 520}}) {
        SCOPED_TRACE("empty every " + std::to_string(c.emptyEvery) + (c.noUsage ? ", no usage" : ""));
        FloodSys flood;
        flood.emptyEvery = c.emptyEvery;
        flood.noUsage = c.noUsage;
        sys::ScopedSys scope(flood);
        const uint16_t port = FreePort();
        std::vector<std::chrono::steady_clock::time_point> when;
        ASSERT_EQ(udp_.Listen("127.0.0.1", port, [&](const std::string&, const NetPeer&) {
            when.push_back(std::chrono::steady_clock::now());
            if (when.size() == 2000) udp_.Close();
        }, nullptr), "");
        Peer().SendTo(port, "E");
        ASSERT_TRUE(RunUntil([&] { return when.size() == 2000; }));
        std::size_t runStart = 0, longest = 0;  // datagrams read since the last pause
        for (std::size_t n = 1; n < when.size(); ++n) {
            if (std::chrono::duration<double, std::milli>(when[n] - when[n - 1]).count() < 0.9) continue;
            longest = std::max(longest, n - runStart);
            runStart = n;
        }
        longest = std::max(longest, when.size() - runStart);
        EXPECT_LE(longest, c.mostInRow);
    }
}

TEST_F(UdpTest, APortAlreadyTakenIsNamed) {
    Peer other;  // cwdaemon, say, on the keyer's port
    EXPECT_EQ(Listen(other.Port()), "UDP 127.0.0.1:" + std::to_string(other.Port()) + ": Address already in use");
    EXPECT_THAT(udp_.Listen("localhost", 6789, nullptr, nullptr), HasSubstr("not an IPv4 address"));
}

// Binding fails while the address is not up (at boot the network may come
// after the keyer), or with whatever the test says.
class AddressSys : public FakeSys {
public:
    int Bind(int fd, const sockaddr* address, socklen_t length) override {
        ++binds;
        if (bindError != 0) {
            errno = bindError;
            return -1;
        }
        return FakeSys::Bind(fd, address, length);
    }
    int bindError = EADDRNOTAVAIL;
    int binds = 0;
};

// Tried again every second; told once when it is up, and in between only
// when the reason changes. Then datagrams are taken as from the start.
TEST(UdpRetry, AnAddressNotUpIsBoundWhenItComes) {
    App();
    AddressSys os;
    sys::ScopedSys scope(os);
    UdpNetwork udp;
    std::vector<std::string> got;
    std::vector<std::string> told;
    const uint16_t port = FreePort();
    const std::string where = "UDP 127.0.0.1:" + std::to_string(port) + ": ";
    EXPECT_EQ(udp.Listen(
                  "127.0.0.1", port, [&](const std::string& bytes, const NetPeer&) { got.push_back(bytes); },
                  [&](const std::string& still) { told.push_back(still); }),
              where + "Cannot assign requested address");
    ASSERT_TRUE(RunUntil([&] { return os.binds >= 2; }, 5000));
    EXPECT_TRUE(told.empty()) << "the same reason is told once, by Listen";
    os.bindError = EADDRINUSE;
    ASSERT_TRUE(RunUntil([&] { return !told.empty(); }, 5000));
    os.bindError = 0;
    ASSERT_TRUE(RunUntil([&] { return told.size() >= 2; }, 5000));
    const int bindsWhenUp = os.binds;
    EXPECT_THAT(told, ElementsAre(where + "Address already in use", ""));
    Peer logger;
    logger.SendTo(port, "CQ");
    ASSERT_TRUE(RunUntil([&] { return !got.empty(); }));
    EXPECT_THAT(got, ElementsAre("CQ"));
    // Bound, it is tried no more.
    RunLoopFor(1300);
    EXPECT_EQ(os.binds, bindsWhenUp);
    EXPECT_EQ(told.size(), 2u);
}

TEST(UdpRetry, CloseEndsTheRetries) {
    App();
    AddressSys os;
    sys::ScopedSys scope(os);
    UdpNetwork udp;
    int told = 0;
    EXPECT_NE(udp.Listen("127.0.0.1", FreePort(), [](const std::string&, const NetPeer&) {},
                         [&](const std::string&) { ++told; }),
              "");
    udp.Close();
    os.bindError = 0;
    RunLoopFor(1300);
    EXPECT_EQ(os.binds, 1);
    EXPECT_EQ(told, 0);
}

TEST_F(UdpTest, NothingIsHandedOnAfterClose) {
    const uint16_t port = FreePort();
    ASSERT_EQ(Listen(port), "");
    udp_.Close();
    Peer logger;
    logger.SendTo(port, "E");
    RunLoopFor(100);
    EXPECT_TRUE(got_.empty());
    // The port is free again.
    ASSERT_EQ(Listen(port), "");
    logger.SendTo(port, "E");
    EXPECT_TRUE(RunUntil([&] { return got_.size() == 1; }));
}

}  // namespace
}  // namespace zor::test
