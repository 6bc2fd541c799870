// The WinKeyer line on real pseudo-terminals and Qt's event loop: the WINKEY
// link in the station directory, a host's bytes in and the keyer's out, a
// host that closes and opens again, one that does not read, a real serial
// port's path that goes away and comes back, and calls that fail.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "QtApp.h"
#include "TempWorkDir.h"
#include "platform/os/Fd.h"
#include "platform/os/Sys.h"
#include "platform/real/WinkeyLine.h"
#include "platform/real/WinkeyPty.h"

namespace zor::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The real system, with chosen calls failing and the reads of the line's
// descriptors counted.
class CountingSys : public sys::RealSys {
public:
    int openPtError = 0, symlinkError = 0, inotifyError = 0;
    std::map<std::string, int> openErrors;  // path -> errno while set
    std::map<int, std::string> opened;      // fd -> path, of the opens that worked
    std::vector<std::string> opens;         // every path opened
    std::map<int, int> readErrors;          // fd -> errno, once
    std::map<int, int> reads;               // fd -> reads made
    int flood = -1;                         // every read of this fd gives 256 bytes
    int OpenPt(int flags) override {
        if (openPtError != 0) return Fail(openPtError);
        const int fd = RealSys::OpenPt(flags);
        opened[fd] = "ptmx";
        return fd;
    }
    int Open(const char* path, int flags) override {
        opens.push_back(path);
        if (auto it = openErrors.find(path); it != openErrors.end()) return Fail(it->second);
        const int fd = RealSys::Open(path, flags);
        if (fd >= 0) opened[fd] = path;
        return fd;
    }
    int Symlink(const char* target, const char* path) override {
        return symlinkError != 0 ? Fail(symlinkError) : RealSys::Symlink(target, path);
    }
    int InotifyInit(int flags) override { return inotifyError != 0 ? Fail(inotifyError) : RealSys::InotifyInit(flags); }
    ssize_t Read(int fd, void* buffer, size_t size) override {
        ++reads[fd];
        if (auto it = readErrors.find(fd); it != readErrors.end()) {
            const int error = it->second;
            readErrors.erase(it);
            return Fail(error);
        }
        if (fd == flood) {
            std::memset(buffer, 'E', std::min<size_t>(size, 256));
            return static_cast<ssize_t>(std::min<size_t>(size, 256));
        }
        return RealSys::Read(fd, buffer, size);
    }
    int FdOf(const std::string& path) const {
        for (const auto& [fd, name] : opened)
            if (name == path) return fd;
        return -1;
    }

private:
    static int Fail(int error) {
        errno = error;
        return -1;
    }
};

// A host (a logger) on the line: opens a path as a serial library does.
class Host {
public:
    explicit Host(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    bool Opened() const { return fd_.Valid(); }
    void Write(const std::string& bytes) const {
        ASSERT_EQ(::write(fd_.Get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // What has come, after running the loop for ms.
    std::string ReadFor(int ms) const {
        RunLoopFor(ms);
        std::string all;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd_.Get(), buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<size_t>(n));
        return all;
    }
    void Close() { fd_.Reset(); }
    int Fd() const { return fd_.Get(); }

private:
    sys::Fd fd_;
};

class WinkeyLineTest : public ::testing::Test {
protected:
    WinkeyLineTest() : dir_("zor-winkey") { App(); }
    WinkeyLine MakeLine(bool locked = true) { return WinkeyLine({dir_.Path().string(), locked, nullptr, {}, {}}); }
    std::string Open(WinkeyLine& line, const std::string& setting = "on") {
        return line.Open(setting, [this](const std::string& bytes) { got_ += bytes; });
    }
    fs::path Link() const { return dir_.Path() / "WINKEY"; }
    std::string Target() const { return fs::is_symlink(Link()) ? fs::read_symlink(Link()).string() : std::string(); }

    TempWorkDir dir_;
    std::string got_;
};

// What stands under WINKEY at start: nothing or a keyer's stale link gets the
// keyer's link (the stale one said); anything else stays as it was and there
// is no line, the reason naming what is there.
TEST_F(WinkeyLineTest, TheLinkIsMadeOrWhatStandsThereIsLeftAlone) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
        bool locked;
        const char* failure;  // "" when the line opens
        const char* notice;
    };
    // A pty of the test's own: a live node a link may name.
    sys::Fd other(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_EQ(grantpt(other.Get()) | unlockpt(other.Get()), 0);
    const std::string live = ptsname(other.Get());
    const std::vector<Case> cases = {
        {"nothing", [](const fs::path&) {}, true, "", ""},
        {"a link a keyer left", [](const fs::path& p) { fs::create_symlink("/dev/pts/987654", p); }, true, "",
         "WINKEY: the link a keyer left (to /dev/pts/987654) replaced"},
        // Locked, no other keyer runs here: its node alive or not, it is stale.
        {"a keyer's link to a live pty, locked", [&](const fs::path& p) { fs::create_symlink(live, p); }, true, "",
         "replaced"},
        {"a keyer's link to a live pty, unlocked", [&](const fs::path& p) { fs::create_symlink(live, p); }, false,
         "may be another keyer's line", ""},
        {"a dead keyer's link, unlocked", [](const fs::path& p) { fs::create_symlink("/dev/pts/987654", p); }, false,
         "", "replaced"},
        {"a file", [](const fs::path& p) { std::ofstream(p) << "mine"; }, true, "is a file; left alone", ""},
        {"a directory", [](const fs::path& p) { fs::create_directory(p); }, true, "is a directory; left alone", ""},
        {"the user's link", [](const fs::path& p) { fs::create_symlink("/dev/ttyUSB0", p); }, true,
         "links to /dev/ttyUSB0, not to a line of the keyer's", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(Link(), ec);
        c.plant(Link());
        const bool wasLink = fs::is_symlink(Link());
        const std::string before = wasLink ? Target() : std::string();
        const auto kind = fs::symlink_status(Link()).type();
        WinkeyLine line = MakeLine(c.locked);
        const std::string failure = Open(line);
        if (*c.failure == '\0') {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(line.Where(), "WINKEY");
            EXPECT_THAT(Target(), HasSubstr("/dev/pts/"));
            EXPECT_NE(Target(), before);
            EXPECT_THAT(line.TakeNotice(), HasSubstr(c.notice));
            line.Close();
            EXPECT_FALSE(fs::exists(fs::symlink_status(Link())));
        } else {
            EXPECT_THAT(failure, HasSubstr(c.failure));
            EXPECT_EQ(line.Where(), "");
            EXPECT_EQ(fs::symlink_status(Link()).type(), kind);
            if (wasLink) {
                EXPECT_EQ(Target(), before);
            }
        }
    }
}

// At exit the link goes only while it is still the keyer's.
TEST_F(WinkeyLineTest, CloseLeavesALinkSomeoneElsePutThere) {
    WinkeyLine line = MakeLine();
    ASSERT_EQ(Open(line), "");
    fs::remove(Link());
    fs::create_symlink("/dev/ttyS0", Link());
    line.Close();
    EXPECT_EQ(Target(), "/dev/ttyS0");
}

// A host's bytes reach the keyer as they were written (no byte translated:
// CR, ^C, XON, XOFF, 0xFF), and the keyer's reach the host, never echoed
// back to the keyer. A host that closes and opens again finds the line
// working; meanwhile nothing is sent, and what was sent into the line after
// the host went is not read by the next.
TEST_F(WinkeyLineTest, AHostThatClosesAndOpensAgainFindsItWorking) {
    CountingSys counting;
    sys::ScopedSys scope(counting);
    WinkeyLine line = MakeLine();
    ASSERT_EQ(Open(line), "");
    const int master = counting.FdOf("ptmx");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        got_.clear();
        Host host(Link().string());
        ASSERT_TRUE(host.Opened());
        const std::string raw("\x00\x02\r\n\x03\x11\x13\xff", 8);
        host.Write(raw);
        ASSERT_TRUE(RunUntil([&] { return got_.size() >= raw.size(); }));
        EXPECT_EQ(got_, raw);
        line.Send(std::string("\x1f\xc0\r", 3));
        EXPECT_EQ(host.ReadFor(50), std::string("\x1f\xc0\r", 3));
        EXPECT_EQ(got_, raw);  // no echo
        // The host takes the line for itself, as CQRLOG's serial library does.
        ASSERT_EQ(::ioctl(host.Fd(), TIOCEXCL), 0);
        host.Close();
        // Sent before the keyer has seen the host go: left in the line.
        line.Send("STALE");
        RunLoopFor(50);
        line.Send("NOBODY");
    }
    // A line with no host costs no wake-ups: the master never hangs up.
    const int readsBefore = counting.reads[master];
    RunLoopFor(300);
    EXPECT_LE(counting.reads[master] - readsBefore, 1);
    // The next host may open it (the exclusive mode went with the last
    // host), and hears only what it is answered.
    Host host(Link().string());
    int exclusive = 1;
    ASSERT_EQ(::ioctl(host.Fd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    host.Write("\x15");
    ASSERT_TRUE(RunUntil([&] { return got_.find('\x15') != std::string::npos; }));
    line.Send("\xc0");
    EXPECT_EQ(host.ReadFor(50), "\xc0");
}

// The keyer may close the line in the middle of a host's bytes (it shuts
// down): nothing more is handed on, and the link is gone.
TEST_F(WinkeyLineTest, NothingIsHandedOnAfterClose) {
    WinkeyLine line = MakeLine();
    int calls = 0;
    ASSERT_EQ(line.Open("on", [&](const std::string&) {
        ++calls;
        line.Close();
    }), "");
    Host host(Link().string());
    for (int n = 0; n < 40; ++n) host.Write(std::string(256, 'E'));
    ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
    RunLoopFor(50);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Link())));
}

// A host that writes without end: at real-time priority a thread that never
// blocks is killed (RLIMIT_RTTIME), so the line is left alone for a while
// now and then and the thread sleeps.
TEST_F(WinkeyLineTest, AFloodGetsAPauseNowAndThen) {
    CountingSys counting;
    sys::ScopedSys scope(counting);
    std::vector<std::chrono::steady_clock::time_point> when;
    WinkeyLine line = MakeLine();
    ASSERT_EQ(line.Open("on", [&](const std::string&) {
        when.push_back(std::chrono::steady_clock::now());
        if (when.size() == 1000) line.Close();
    }), "");
    counting.flood = counting.FdOf("ptmx");
    Host host(Link().string());
    host.Write("E");  // never read: the master stays readable, as under a flood
    ASSERT_TRUE(RunUntil([&] { return when.size() == 1000; }));
    // 64 reads of 256 bytes back to back, then a millisecond (never less);
    // a preempted test may show more gaps, never fewer.
    std::size_t runStart = 0, longest = 0;
    for (std::size_t n = 1; n < when.size(); ++n) {
        if (std::chrono::duration<double, std::milli>(when[n] - when[n - 1]).count() < 0.9) continue;
        longest = std::max(longest, n - runStart);
        runStart = n;
    }
    longest = std::max(longest, when.size() - runStart);
    EXPECT_LE(longest, 64u);
}

// A host that reads nothing: the keyer's writes never wait, what does not go
// is dropped, said once, and counted when the host reads again.
TEST_F(WinkeyLineTest, AHostThatDoesNotReadCostsOnlyDroppedBytes) {
    WinkeyLine line = MakeLine();
    ASSERT_EQ(Open(line), "");
    Host host(Link().string());
    RunLoopFor(20);
    line.TakeNotice();
    const std::string chunk(1000, 'E');
    for (int n = 0; n < 200; ++n) line.Send(chunk);  // 200 kB: far past the line's buffers
    EXPECT_THAT(line.TakeNotice(), HasSubstr("WINKEY: the host reads nothing"));
    line.Send(chunk);
    EXPECT_EQ(line.TakeNotice(), "");
    const size_t read = host.ReadFor(20).size();
    EXPECT_GT(read, 0u);
    EXPECT_LT(read, 200000u);
    line.Send("\xc0");
    EXPECT_THAT(line.TakeNotice(), HasSubstr("the host reads again;"));
}

// Calls that fail: the line says which and why, and leaves no link.
TEST_F(WinkeyLineTest, AFailingCallIsNamedAndLeavesNoLink) {
    struct Case {
        const char* what;
        int CountingSys::*error;
        const char* failure;
    };
    for (const Case& c : {Case{"no pty", &CountingSys::openPtError, "WINKEY: no pseudo-terminal (Too many open files)"},
                          Case{"no link", &CountingSys::symlinkError,
                               "WINKEY: the link cannot be made (Too many open files)"}}) {
        SCOPED_TRACE(c.what);
        CountingSys counting;
        counting.*c.error = EMFILE;
        sys::ScopedSys scope(counting);
        WinkeyLine line = MakeLine();
        EXPECT_EQ(Open(line), c.failure);
        EXPECT_EQ(line.Where(), "");
        EXPECT_FALSE(fs::exists(fs::symlink_status(Link())));
    }
    // Without inotify the line works, and says what it cannot do.
    CountingSys counting;
    counting.inotifyError = EMFILE;
    sys::ScopedSys scope(counting);
    WinkeyLine line = MakeLine();
    ASSERT_EQ(Open(line), "");
    EXPECT_THAT(line.TakeNotice(), HasSubstr("hosts' opens cannot be watched (Too many open files)"));
    Host host(Link().string());
    line.Send("\xc0");
    EXPECT_EQ(host.ReadFor(20), "\xc0");
}

TEST_F(WinkeyLineTest, OffIsNoLineAndOtherWordsAreRefused) {
    WinkeyLine line = MakeLine();
    EXPECT_EQ(Open(line, "off"), "");
    EXPECT_EQ(Open(line, "OFF"), "");
    EXPECT_EQ(line.Where(), "");
    EXPECT_THAT(Open(line, "ttyUSB1"), HasSubstr("WinKeyer=ttyUSB1: neither on, off nor a device path"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Link())));
}

// A serial port as the line (here a pty's slave, as a USB adapter's tty): 1200
// baud 8N2 raw; lost (a read fails, the node gone) it is said once and looked
// for every second until it is back, and then works as before.
TEST_F(WinkeyLineTest, ASerialPortThatGoesAwayIsLookedForAgain) {
    sys::Fd far(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));  // the other computer's end of the cable
    ASSERT_EQ(grantpt(far.Get()) | unlockpt(far.Get()), 0);
    const std::string port = ptsname(far.Get());
    CountingSys counting;
    sys::ScopedSys scope(counting);
    WinkeyLine line = MakeLine();
    ASSERT_EQ(Open(line, port), "");
    EXPECT_EQ(line.Where(), port);
    termios attributes{};
    ASSERT_EQ(tcgetattr(counting.FdOf(port), &attributes), 0);
    EXPECT_EQ(cfgetospeed(&attributes), speed_t(B1200));
    EXPECT_EQ(attributes.c_cflag & (CSIZE | CSTOPB | PARENB), tcflag_t(CS8 | CSTOPB));
    EXPECT_EQ(attributes.c_lflag & (ICANON | ECHO | ISIG), 0u);

    // Missing at start (an adapter not plugged in yet): looked for the same way.
    WinkeyLine later = MakeLine();
    counting.openErrors["/dev/ttyUSB7"] = ENOENT;
    EXPECT_EQ(Open(later, "/dev/ttyUSB7"), "");
    EXPECT_EQ(later.Where(), "/dev/ttyUSB7");
    EXPECT_EQ(later.TakeNotice(), "WinKeyer /dev/ttyUSB7: No such file or directory; looking for it every second");
    EXPECT_THAT(Open(later, "/dev/null"), HasSubstr("WinKeyer /dev/null: not a serial port"));
    EXPECT_EQ(later.Where(), "");

    ASSERT_EQ(::write(far.Get(), "\x00\x02", 2), 2);
    ASSERT_TRUE(RunUntil([&] { return got_.size() == 2; }));
    // Pulled: the read fails, and the node is gone for a while.
    counting.readErrors[counting.FdOf(port)] = EIO;
    counting.openErrors[port] = ENOENT;
    ASSERT_EQ(::write(far.Get(), "A", 1), 1);
    ASSERT_TRUE(RunUntil([&] { return !counting.readErrors.count(counting.FdOf(port)); }));
    RunLoopFor(20);
    EXPECT_EQ(line.TakeNotice(), "WinKeyer " + port + ": lost (Input/output error); looking for it every second");
    counting.opens.clear();
    RunLoopFor(2300);
    EXPECT_EQ(std::count(counting.opens.begin(), counting.opens.end(), port), 2);  // once a second
    EXPECT_EQ(line.TakeNotice(), "");
    counting.openErrors.clear();
    std::string back;
    ASSERT_TRUE(RunUntil([&] {
        if (back.empty()) back = line.TakeNotice();
        return !back.empty();
    }, 3000));
    EXPECT_EQ(back, "WinKeyer " + port + ": open again");
    got_.clear();
    ASSERT_EQ(::write(far.Get(), "\x15", 1), 1);
    ASSERT_TRUE(RunUntil([&] { return got_ == "\x15"; }));
    line.Send("\xc0");
    RunLoopFor(20);
    char reply = 0;
    EXPECT_EQ(::read(far.Get(), &reply, 1), 1);
    EXPECT_EQ(reply, '\xc0');
}

// The keyer's own keying port is never opened again as the line: its open
// would raise DTR and RTS, which key the radio.
TEST_F(WinkeyLineTest, TheKeyingPortIsNotOpenedAsTheLine) {
    sys::Fd far(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_EQ(grantpt(far.Get()) | unlockpt(far.Get()), 0);
    const std::string port = ptsname(far.Get());
    sys::Fd keying(::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_EQ(flock(keying.Get(), LOCK_EX | LOCK_NB), 0);
    CountingSys counting;
    sys::ScopedSys scope(counting);
    WinkeyLine line = MakeLine();
    EXPECT_EQ(Open(line, port), "WinKeyer " + port + ": the keyer keys the radio on it");
    EXPECT_EQ(line.Where(), "");
    EXPECT_EQ(std::count(counting.opens.begin(), counting.opens.end(), port), 0);
}

}  // namespace
}  // namespace zor::test
