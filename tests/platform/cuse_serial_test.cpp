// The keyer's own serial device's answers to a host's ioctls, without a
// kernel: each ioctl first asks for its argument's bytes (the retry an
// unrestricted CUSE ioctl makes), then answers as a serial port with a keyer
// on its far end would.
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/real/CuseSerial.h"

namespace zor {
namespace {

// The kernel's numbers beside glibc's termios.h (asm/termbits.h cannot be
// included with it).
constexpr unsigned kTcGets2 = 0x802C542A;  // _IOR('T', 0x2A, struct termios2)
constexpr unsigned kTcSets2 = 0x402C542B;
constexpr std::size_t kKernelTermios = 36;

using Kind = IoctlAnswer::Kind;

template <typename T>
std::vector<uint8_t> Bytes(const T& value) {
    std::vector<uint8_t> out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

int AsInt(const IoctlAnswer& a) {
    int value = 0;
    EXPECT_EQ(a.out.size(), sizeof value);
    if (a.out.size() == sizeof value) std::memcpy(&value, a.out.data(), sizeof value);
    return value;
}

// A host's ioctl carried out the way the kernel does: the first call with no
// bytes, then, after a retry, with the regions asked for.
IoctlAnswer Call(CuseSerial& serial, unsigned cmd, std::vector<uint8_t> in = {}, uint64_t arg = 0x1000,
                 LineCounts counts = {}, bool compat = false) {
    IoctlCall call;
    call.cmd = cmd;
    call.arg = arg;
    call.compat = compat;
    IoctlAnswer first = serial.Answer(call, counts);
    if (first.kind != Kind::Retry) return first;
    EXPECT_LE(first.inLength, in.size()) << "asked for more than the argument holds";
    call.in = in;
    call.in.resize(first.inLength);
    call.outSize = first.outLength;
    IoctlAnswer second = serial.Answer(call, counts);
    EXPECT_NE(second.kind, Kind::Retry) << "asked again for what it was given";
    if (second.kind == Kind::Done) {
        EXPECT_LE(second.out.size(), first.outLength) << "answered beyond the room made";
    }
    return second;
}

TEST(CuseSerial, EachIoctlAsksForItsArgumentAndAnswersAsASerialPort) {
    const int line = TIOCM_DTR | TIOCM_RTS;
    LineCounts counts;
    counts.toHost = 3;
    counts.hostWrote = 7;
    counts.hostRead = 5;
    struct Row {
        const char* name;
        unsigned cmd;
        std::vector<uint8_t> in;
        uint64_t arg;
        Kind kind;
        std::size_t inLength, outLength;  // the retry's regions (0, 0: none asked)
        int error;
    };
    const std::vector<Row> rows = {
        {"TCGETS", TCGETS, {}, 0x1000, Kind::Done, 0, kKernelTermios, 0},
        {"TCSETS", TCSETS, std::vector<uint8_t>(kKernelTermios), 0x1000, Kind::Done, kKernelTermios, 0, 0},
        {"TCSETSW", TCSETSW, std::vector<uint8_t>(kKernelTermios), 0x1000, Kind::Done, kKernelTermios, 0, 0},
        {"TCSETSF", TCSETSF, std::vector<uint8_t>(kKernelTermios), 0x1000, Kind::Done, kKernelTermios, 0, 0},
        {"TCGETS2", kTcGets2, {}, 0x1000, Kind::Done, 0, sizeof(LineSettings), 0},
        {"TCSETS2", kTcSets2, Bytes(LineSettings{}), 0x1000, Kind::Done, sizeof(LineSettings), 0, 0},
        {"TCGETA", TCGETA, {}, 0x1000, Kind::Done, 0, 18, 0},
        {"TIOCMGET", TIOCMGET, {}, 0x1000, Kind::Done, 0, sizeof(int), 0},
        {"TIOCMBIS", TIOCMBIS, Bytes(line), 0x1000, Kind::Done, sizeof(int), 0, 0},
        {"TIOCMBIC", TIOCMBIC, Bytes(line), 0x1000, Kind::Done, sizeof(int), 0, 0},
        {"TIOCMSET", TIOCMSET, Bytes(line), 0x1000, Kind::Done, sizeof(int), 0, 0},
        {"TIOCINQ", TIOCINQ, {}, 0x1000, Kind::Done, 0, sizeof(int), 0},
        {"TIOCOUTQ", TIOCOUTQ, {}, 0x1000, Kind::Done, 0, sizeof(int), 0},
        {"TIOCSERGETLSR", TIOCSERGETLSR, {}, 0x1000, Kind::Done, 0, sizeof(int), 0},
        {"TCFLSH input", TCFLSH, {}, TCIFLUSH, Kind::Done, 0, 0, 0},
        {"TCFLSH both", TCFLSH, {}, TCIOFLUSH, Kind::Done, 0, 0, 0},
        {"TCFLSH nonsense", TCFLSH, {}, 7, Kind::Error, 0, 0, EINVAL},
        {"TCXONC", TCXONC, {}, TCOON, Kind::Done, 0, 0, 0},
        {"TCSBRK (tcdrain)", TCSBRK, {}, 1, Kind::Done, 0, 0, 0},
        {"TIOCSBRK", TIOCSBRK, {}, 0, Kind::Done, 0, 0, 0},
        {"TIOCCBRK", TIOCCBRK, {}, 0, Kind::Done, 0, 0, 0},
        {"TIOCEXCL", TIOCEXCL, {}, 0, Kind::Done, 0, 0, 0},
        {"TIOCNXCL", TIOCNXCL, {}, 0, Kind::Done, 0, 0, 0},
        {"TIOCGWINSZ", TIOCGWINSZ, {}, 0x1000, Kind::Done, 0, sizeof(winsize), 0},
        {"TIOCGSERIAL", TIOCGSERIAL, {}, 0x1000, Kind::Done, 0, sizeof(serial_struct), 0},
        {"TIOCGICOUNT", TIOCGICOUNT, {}, 0x1000, Kind::Done, 0, sizeof(serial_icounter_struct), 0},
        {"TIOCMIWAIT (lines never change)", TIOCMIWAIT, {}, TIOCM_CTS, Kind::Wait, 0, 0, 0},
        // A pty's own and the console's are a serial port's ENOTTY.
        {"TIOCGPTN", TIOCGPTN, {}, 0x1000, Kind::Error, 0, 0, ENOTTY},
        {"TIOCSCTTY", TIOCSCTTY, {}, 0, Kind::Error, 0, 0, ENOTTY},
        {"KDGKBTYPE", 0x4B33, {}, 0x1000, Kind::Error, 0, 0, ENOTTY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CuseSerial serial;
        IoctlCall call;
        call.cmd = row.cmd;
        call.arg = row.arg;
        const IoctlAnswer first = serial.Answer(call, counts);
        if (row.inLength != 0 || row.outLength != 0) {
            ASSERT_EQ(first.kind, Kind::Retry);
            EXPECT_EQ(first.inLength, row.inLength);
            EXPECT_EQ(first.outLength, row.outLength);
        }
        const IoctlAnswer answer = Call(serial, row.cmd, row.in, row.arg, counts);
        EXPECT_EQ(answer.kind, row.kind);
        if (row.kind == Kind::Done) {
            EXPECT_EQ(answer.result, 0);
        }
        if (row.kind == Kind::Error) {
            EXPECT_EQ(answer.error, row.error);
        }
    }
}

TEST(CuseSerial, SettingsAreRawAt1200Baud8N2UntilTheHostSetsItsOwnAndReadBackAsSet) {
    CuseSerial serial;
    termios raw{};
    IoctlAnswer got = Call(serial, TCGETS);
    ASSERT_EQ(got.out.size(), kKernelTermios);
    std::memcpy(&raw, got.out.data(), kKernelTermios);
    EXPECT_EQ(raw.c_cflag & CBAUD, static_cast<tcflag_t>(B1200));
    EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_TRUE(raw.c_cflag & CSTOPB);
    EXPECT_FALSE(raw.c_cflag & PARENB);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u) << "bytes pass raw, so the settings must say so";
    EXPECT_EQ(raw.c_cc[VMIN], 1);

    // fldigi sets 1200 8N2 raw; a logger may set 9600 8N1: read back as set,
    // through either interface.
    termios mine = raw;
    mine.c_cflag = B9600 | CS8 | CREAD | CLOCAL;
    mine.c_cc[VMIN] = 0;
    mine.c_cc[VTIME] = 5;
    std::vector<uint8_t> in(kKernelTermios);
    std::memcpy(in.data(), &mine, kKernelTermios);
    ASSERT_EQ(Call(serial, TCSETS, in).kind, Kind::Done);
    got = Call(serial, TCGETS);
    ASSERT_EQ(got.out.size(), kKernelTermios);
    EXPECT_EQ(std::memcmp(got.out.data(), in.data(), kKernelTermios), 0);
    EXPECT_EQ(serial.Settings().ospeed, 9600u);
    EXPECT_EQ(serial.Settings().cc[VTIME], 5);

    got = Call(serial, kTcGets2);
    LineSettings two{};
    ASSERT_EQ(got.out.size(), sizeof two);
    std::memcpy(&two, got.out.data(), sizeof two);
    EXPECT_EQ(two.ispeed, 9600u);
    // An arbitrary rate (BOTHER) through termios2 is kept as given.
    two.cflag = (two.cflag & ~static_cast<uint32_t>(CBAUD)) | 0010000 /* BOTHER */;
    two.ospeed = two.ispeed = 1234;
    ASSERT_EQ(Call(serial, kTcSets2, Bytes(two)).kind, Kind::Done);
    EXPECT_EQ(serial.Settings().ospeed, 1234u);
    EXPECT_EQ(serial.Settings().ispeed, 1234u);

    // TCSETSF drops what waits for the host's read, TCSETS does not.
    EXPECT_TRUE(Call(serial, TCSETSF, in).flushToHost);
    EXPECT_FALSE(Call(serial, TCSETS, in).flushToHost);
}

TEST(CuseSerial, TheHostsDtrAndRtsAreKeptAndReadBackWithTheKeyersCtsDsrAndCd) {
    const int up = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
    CuseSerial serial;
    EXPECT_EQ(AsInt(Call(serial, TIOCMGET)), up) << "before any open";
    serial.Opened(true);
    EXPECT_EQ(AsInt(Call(serial, TIOCMGET)), up | TIOCM_DTR | TIOCM_RTS) << "an open raises DTR and RTS";
    const int rts = TIOCM_RTS;
    Call(serial, TIOCMBIC, Bytes(rts));
    EXPECT_EQ(AsInt(Call(serial, TIOCMGET)), up | TIOCM_DTR);
    Call(serial, TIOCMBIS, Bytes(rts));
    EXPECT_EQ(AsInt(Call(serial, TIOCMGET)), up | TIOCM_DTR | TIOCM_RTS);
    const int none = 0;
    Call(serial, TIOCMSET, Bytes(none));
    EXPECT_EQ(AsInt(Call(serial, TIOCMGET)), up);
    const int dtr = TIOCM_DTR | TIOCM_RNG;  // RI is the far end's to set, never the host's
    Call(serial, TIOCMSET, Bytes(dtr));
    EXPECT_EQ(AsInt(Call(serial, TIOCMGET)), up | TIOCM_DTR);

    // A second host's open changes nothing; the last close drops both (HUPCL).
    serial.Opened(false);
    serial.Closed(false);
    EXPECT_EQ(AsInt(Call(serial, TIOCMGET)), up | TIOCM_DTR);
    serial.Closed(true);
    EXPECT_EQ(AsInt(Call(serial, TIOCMGET)), up);

    // Speed 0 hangs up; a speed again raises them.
    serial.Opened(true);
    termios t{};
    std::memcpy(&t, Call(serial, TCGETS).out.data(), kKernelTermios);
    std::vector<uint8_t> in(kKernelTermios);
    t.c_cflag = (t.c_cflag & ~CBAUD) | B0;
    std::memcpy(in.data(), &t, kKernelTermios);
    Call(serial, TCSETS, in);
    EXPECT_EQ(AsInt(Call(serial, TIOCMGET)), up);
    t.c_cflag = (t.c_cflag & ~CBAUD) | B1200;
    std::memcpy(in.data(), &t, kKernelTermios);
    Call(serial, TCSETS, in);
    EXPECT_EQ(AsInt(Call(serial, TIOCMGET)), up | TIOCM_DTR | TIOCM_RTS);
}

TEST(CuseSerial, QueuesCountsAndExclusiveModeAreTheLinesOwn) {
    CuseSerial serial;
    LineCounts counts;
    counts.toHost = 12;
    counts.hostWrote = 40;
    counts.hostRead = 9;
    EXPECT_EQ(AsInt(Call(serial, TIOCINQ, {}, 0x1000, counts)), 12);
    EXPECT_EQ(AsInt(Call(serial, TIOCOUTQ, {}, 0x1000, counts)), 0) << "the host's bytes are taken at once";

    const IoctlAnswer icount = Call(serial, TIOCGICOUNT, {}, 0x1000, counts);
    serial_icounter_struct c{};
    ASSERT_EQ(icount.out.size(), sizeof c);
    std::memcpy(&c, icount.out.data(), sizeof c);
    EXPECT_EQ(c.rx, 9);
    EXPECT_EQ(c.tx, 40);
    EXPECT_EQ(c.cts + c.dsr + c.dcd + c.rng, 0) << "the keyer's lines never change";

    EXPECT_TRUE(Call(serial, TCFLSH, {}, TCIFLUSH).flushToHost);
    EXPECT_FALSE(Call(serial, TCFLSH, {}, TCOFLUSH).flushToHost);

    serial.Opened(true);
    EXPECT_FALSE(serial.Exclusive());
    Call(serial, TIOCEXCL);
    EXPECT_TRUE(serial.Exclusive());
    EXPECT_EQ(AsInt(Call(serial, TIOCGEXCL)), 1);
    serial.Closed(true);
    EXPECT_FALSE(serial.Exclusive()) << "exclusive mode goes with the last host";
}

TEST(CuseSerial, A32BitCallersSerialStructIsItsOwnSize) {
    // Wine runs most Windows loggers as 32-bit programs: their serial_struct
    // has 4-byte pointers. The rest of the table is the same in both.
    CuseSerial serial;
    IoctlCall call;
    call.cmd = TIOCGSERIAL;
    call.arg = 0x1000;
    call.compat = true;
    const IoctlAnswer retry = serial.Answer(call, {});
    ASSERT_EQ(retry.kind, Kind::Retry);
    EXPECT_EQ(retry.outLength, 60u);
    call.outSize = retry.outLength;
    const IoctlAnswer answer = serial.Answer(call, {});
    ASSERT_EQ(answer.kind, Kind::Done);
    serial_struct s{};
    ASSERT_EQ(answer.out.size(), 60u);
    std::memcpy(&s, answer.out.data(), 44);  // the fields both layouts share
    EXPECT_EQ(s.type, PORT_16550A);
    EXPECT_EQ(s.baud_base, 115200);
}

}  // namespace
}  // namespace zor
