#include "platform/real/CuseSerial.h"

// The kernel's own structures and numbers, not the C library's: a host's
// ioctl carries the kernel's struct termios (36 bytes), not glibc's.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <asm/termios.h>
#include <linux/serial.h>

#include <cerrno>
#include <cstring>

namespace zor {

static_assert(sizeof(LineSettings) == sizeof(struct termios2));
static_assert(sizeof(struct termios) == 36);
static_assert(sizeof(struct termio) == 18);

namespace {

// What a 32-bit caller's struct serial_struct takes (its pointer and its
// unsigned long are 4 bytes); the fields filled in lie before them.
constexpr std::size_t kCompatSerialStruct = 60;

constexpr uint32_t kSpeeds[][2] = {
    {B0, 0},           {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},       {B200, 200},         {B300, 300},         {B600, 600},         {B1200, 1200},
    {B1800, 1800},     {B2400, 2400},       {B4800, 4800},       {B9600, 9600},       {B19200, 19200},
    {B38400, 38400},   {B57600, 57600},     {B115200, 115200},   {B230400, 230400},   {B460800, 460800},
    {B500000, 500000}, {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000},
    {B4000000, 4000000},
};

uint32_t SpeedOf(uint32_t code) {
    for (const auto& [c, speed] : kSpeeds)
        if (c == code) return speed;
    return 0;
}

template <typename T>
std::vector<uint8_t> Bytes(const T& value) {
    std::vector<uint8_t> out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

template <typename T>
T From(const std::vector<uint8_t>& in) {
    T value{};
    std::memcpy(&value, in.data(), sizeof value);
    return value;
}

IoctlAnswer Done(int result = 0, std::vector<uint8_t> out = {}) {
    IoctlAnswer a;
    a.kind = IoctlAnswer::Kind::Done;
    a.result = result;
    a.out = std::move(out);
    return a;
}

IoctlAnswer Error(int error) {
    IoctlAnswer a;
    a.kind = IoctlAnswer::Kind::Error;
    a.error = error;
    return a;
}

// The regions still to fetch or to make room for, or none when the call has them.
bool NeedsRetry(const IoctlCall& call, std::size_t in, std::size_t out, IoctlAnswer& answer) {
    if (call.in.size() >= in && call.outSize >= out) return false;
    answer = IoctlAnswer{};
    answer.kind = IoctlAnswer::Kind::Retry;
    answer.inLength = in;
    answer.outLength = out;
    return true;
}

int AsInt(const std::vector<uint8_t>& in) { return From<int>(in); }

}  // namespace

CuseSerial::CuseSerial() {
    settings_.cflag = B1200 | CS8 | CSTOPB | CREAD | HUPCL | CLOCAL;
    settings_.ispeed = settings_.ospeed = 1200;
    const uint8_t cc[][2] = {{VINTR, 0x03}, {VQUIT, 0x1c}, {VERASE, 0x7f}, {VKILL, 0x15}, {VEOF, 0x04},
                             {VTIME, 0},    {VMIN, 1},     {VSTART, 0x11}, {VSTOP, 0x13}, {VSUSP, 0x1a},
                             {VREPRINT, 0x12}, {VDISCARD, 0x0f}, {VWERASE, 0x17}, {VLNEXT, 0x16}};
    for (const auto& [index, value] : cc) settings_.cc[index] = value;
}

int CuseSerial::ModemLines() const {
    return (dtr_ ? TIOCM_DTR : 0) | (rts_ ? TIOCM_RTS : 0) | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
}

void CuseSerial::Opened(bool first) {
    if (!first) return;
    if ((settings_.cflag & CBAUD) != B0) dtr_ = rts_ = true;
}

void CuseSerial::Closed(bool last) {
    if (!last) return;
    if (settings_.cflag & HUPCL) dtr_ = rts_ = false;
    exclusive_ = false;
}

void CuseSerial::SetSettings(const LineSettings& next) {
    const bool wasHungUp = (settings_.cflag & CBAUD) == B0;
    settings_ = next;
    const uint32_t baud = settings_.cflag & CBAUD;
    // A speed of 0 hangs the line up; a speed again raises DTR (and RTS
    // without hardware flow control), as the serial core does.
    if (baud == B0) {
        dtr_ = rts_ = false;
    } else if (wasHungUp) {
        dtr_ = true;
        if (!(settings_.cflag & CRTSCTS)) rts_ = true;
    }
}

IoctlAnswer CuseSerial::Answer(const IoctlCall& call, const LineCounts& counts) {
    IoctlAnswer retry;
    switch (call.cmd) {
    case TCGETS: {
        if (NeedsRetry(call, 0, sizeof(struct termios), retry)) return retry;
        struct termios t{};
        std::memcpy(&t, static_cast<const void*>(&settings_), sizeof t);
        return Done(0, Bytes(t));
    }
    case TCSETS:
    case TCSETSW:
    case TCSETSF: {
        if (NeedsRetry(call, sizeof(struct termios), 0, retry)) return retry;
        LineSettings next = settings_;
        std::memcpy(static_cast<void*>(&next), call.in.data(), sizeof(struct termios));
        // The old interface carries the speed in c_cflag only.
        next.ispeed = next.ospeed = SpeedOf(next.cflag & CBAUD);
        SetSettings(next);
        IoctlAnswer a = Done();
        a.flushToHost = call.cmd == TCSETSF;
        return a;
    }
    case TCGETS2:
        if (NeedsRetry(call, 0, sizeof(LineSettings), retry)) return retry;
        return Done(0, Bytes(settings_));
    case TCSETS2:
    case TCSETSW2:
    case TCSETSF2: {
        if (NeedsRetry(call, sizeof(LineSettings), 0, retry)) return retry;
        LineSettings next = From<LineSettings>(call.in);
        if ((next.cflag & CBAUD) != BOTHER) next.ospeed = SpeedOf(next.cflag & CBAUD);
        const uint32_t ibaud = (next.cflag >> IBSHIFT) & CBAUD;
        if (ibaud == B0) next.ispeed = next.ospeed;
        else if (ibaud != BOTHER) next.ispeed = SpeedOf(ibaud);
        SetSettings(next);
        IoctlAnswer a = Done();
        a.flushToHost = call.cmd == TCSETSF2;
        return a;
    }
    case TCGETA: {
        if (NeedsRetry(call, 0, sizeof(struct termio), retry)) return retry;
        struct termio t{};
        t.c_iflag = static_cast<unsigned short>(settings_.iflag);
        t.c_oflag = static_cast<unsigned short>(settings_.oflag);
        t.c_cflag = static_cast<unsigned short>(settings_.cflag);
        t.c_lflag = static_cast<unsigned short>(settings_.lflag);
        t.c_line = settings_.line;
        std::memcpy(t.c_cc, settings_.cc, sizeof t.c_cc);
        return Done(0, Bytes(t));
    }
    case TCSETA:
    case TCSETAW:
    case TCSETAF: {
        if (NeedsRetry(call, sizeof(struct termio), 0, retry)) return retry;
        const auto t = From<struct termio>(call.in);
        LineSettings next = settings_;
        // termio's flags are the low halves of termios' ones.
        next.iflag = (next.iflag & 0xffff0000u) | t.c_iflag;
        next.oflag = (next.oflag & 0xffff0000u) | t.c_oflag;
        next.cflag = (next.cflag & 0xffff0000u) | t.c_cflag;
        next.lflag = (next.lflag & 0xffff0000u) | t.c_lflag;
        next.line = t.c_line;
        std::memcpy(next.cc, t.c_cc, sizeof t.c_cc);
        next.ispeed = next.ospeed = SpeedOf(next.cflag & CBAUD);
        SetSettings(next);
        IoctlAnswer a = Done();
        a.flushToHost = call.cmd == TCSETAF;
        return a;
    }
    case TIOCMGET:
        if (NeedsRetry(call, 0, sizeof(int), retry)) return retry;
        return Done(0, Bytes(ModemLines()));
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC: {
        if (NeedsRetry(call, sizeof(int), 0, retry)) return retry;
        const int bits = AsInt(call.in);
        if (call.cmd == TIOCMSET) {
            dtr_ = bits & TIOCM_DTR;
            rts_ = bits & TIOCM_RTS;
        } else {
            const bool on = call.cmd == TIOCMBIS;
            if (bits & TIOCM_DTR) dtr_ = on;
            if (bits & TIOCM_RTS) rts_ = on;
        }
        return Done();
    }
    case TIOCINQ:
        if (NeedsRetry(call, 0, sizeof(int), retry)) return retry;
        return Done(0, Bytes(static_cast<int>(counts.toHost)));
    case TIOCOUTQ:
        // What the host writes is taken at once.
        if (NeedsRetry(call, 0, sizeof(int), retry)) return retry;
        return Done(0, Bytes(0));
    case TIOCSERGETLSR:
        if (NeedsRetry(call, 0, sizeof(int), retry)) return retry;
        return Done(0, Bytes(static_cast<int>(TIOCSER_TEMT)));
    case TCFLSH: {
        if (call.arg != TCIFLUSH && call.arg != TCOFLUSH && call.arg != TCIOFLUSH) return Error(EINVAL);
        IoctlAnswer a = Done();
        a.flushToHost = call.arg != TCOFLUSH;
        return a;
    }
    case TCXONC:
        if (call.arg > TCION) return Error(EINVAL);
        return Done();
    case TCSBRK:
    case TCSBRKP:
    case TIOCSBRK:
    case TIOCCBRK:
        // Nothing waits to be sent, and a break is nothing to a keyer.
        return Done();
    case TIOCEXCL:
        exclusive_ = true;
        return Done();
    case TIOCNXCL:
        exclusive_ = false;
        return Done();
    case TIOCGEXCL:
        if (NeedsRetry(call, 0, sizeof(int), retry)) return retry;
        return Done(0, Bytes(exclusive_ ? 1 : 0));
    case TIOCGSOFTCAR:
        if (NeedsRetry(call, 0, sizeof(int), retry)) return retry;
        return Done(0, Bytes((settings_.cflag & CLOCAL) ? 1 : 0));
    case TIOCSSOFTCAR:
        if (NeedsRetry(call, sizeof(int), 0, retry)) return retry;
        if (AsInt(call.in)) settings_.cflag |= CLOCAL;
        else settings_.cflag &= ~static_cast<uint32_t>(CLOCAL);
        return Done();
    case TIOCGWINSZ: {
        if (NeedsRetry(call, 0, sizeof(struct winsize), retry)) return retry;
        struct winsize w{};
        w.ws_row = rows_;
        w.ws_col = columns_;
        w.ws_xpixel = xpixels_;
        w.ws_ypixel = ypixels_;
        return Done(0, Bytes(w));
    }
    case TIOCSWINSZ: {
        if (NeedsRetry(call, sizeof(struct winsize), 0, retry)) return retry;
        const auto w = From<struct winsize>(call.in);
        rows_ = w.ws_row;
        columns_ = w.ws_col;
        xpixels_ = w.ws_xpixel;
        ypixels_ = w.ws_ypixel;
        return Done();
    }
    case TIOCGSERIAL: {
        const std::size_t size = call.compat ? kCompatSerialStruct : sizeof(struct serial_struct);
        if (NeedsRetry(call, 0, size, retry)) return retry;
        // A 16550A at the usual rates: the fields both layouts share.
        struct serial_struct s{};
        s.type = PORT_16550A;
        s.xmit_fifo_size = 16;
        s.baud_base = 115200;
        s.close_delay = 50;
        s.closing_wait = ASYNC_CLOSING_WAIT_NONE;
        s.flags = ASYNC_SKIP_TEST;
        std::vector<uint8_t> out = Bytes(s);
        out.resize(size);
        return Done(0, std::move(out));
    }
    case TIOCSSERIAL: {
        const std::size_t size = call.compat ? kCompatSerialStruct : sizeof(struct serial_struct);
        if (NeedsRetry(call, size, 0, retry)) return retry;
        return Done();  // taken and forgotten: there is no UART to set
    }
    case TIOCGICOUNT: {
        if (NeedsRetry(call, 0, sizeof(struct serial_icounter_struct), retry)) return retry;
        // The line's inputs never change; rx is what the host was given, tx
        // what it sent.
        struct serial_icounter_struct c{};
        c.rx = static_cast<int>(counts.hostRead);
        c.tx = static_cast<int>(counts.hostWrote);
        return Done(0, Bytes(c));
    }
    case TIOCMIWAIT: {
        IoctlAnswer a;
        a.kind = IoctlAnswer::Kind::Wait;
        return a;
    }
    default:
        return Error(ENOTTY);
    }
}

}  // namespace zor
