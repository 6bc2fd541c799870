#include "platform/real/SerialDevice.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/real/LockHolder.h"
#include "platform/os/Sys.h"

namespace zor {

namespace {

constexpr uint8_t kDtr = 0x01, kRts = 0x02;
constexpr uint8_t kDeltaCts = 0x01, kCts = 0x10, kDsr = 0x20, kRi = 0x40, kDcd = 0x80;
// UNIX98 pseudo-terminal slaves (/dev/pts/N).
constexpr unsigned kPtySlaveMajorFirst = 136, kPtySlaveMajorLast = 143;

std::string Failed(const char* what, int error) { return std::string(what) + ": " + sys::ErrorText(error); }

}  // namespace

std::unique_ptr<SerialDevice> SerialDevice::Open(const std::string& path, PortOpening& opening) {
    sys::Sys& os = sys::Current();
    std::string& why = opening.why;
    // The kernel raises DTR and RTS on every open of a tty, so opening another
    // keyer's port at all would key its radio: its lock is looked up first
    // (the lock after the open below still settles a race of two starts).
    if (struct stat named {}; os.Stat(path.c_str(), &named) == 0) {
        const pid_t holder = FlockHolder(named);
        if (holder != 0 && holder != ::getpid()) {
            opening.held = true;
            why = "in use by " + HolderText(holder);
            return nullptr;
        }
    }
    // Non-blocking: the open must not wait for carrier, and a full output
    // buffer must never hold up the keyer thread.
    sys::Fd fd(os.Open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        why = sys::ErrorText(error);
        // TIOCEXCL of another keyer: named when its lock can be found.
        struct stat status {};
        const pid_t holder = error == EBUSY && os.Stat(path.c_str(), &status) == 0 ? FlockHolder(status) : 0;
        if (holder != 0) {
            opening.held = true;
            why = "in use by " + HolderText(holder);
            return nullptr;
        }
        // Debian gives serial ports to the dialout group; a user outside it
        // meets this on every USB adapter.
        if (error == EACCES) why += "; the user needs the dialout group (sudo adduser $USER dialout, then log in again)";
        return nullptr;
    }
    // Another keyer took the port between the look-up above and the open: two
    // keyers starting at once. The open has raised DTR and RTS on a port that
    // keyer has just put at rest, so they go down again before this one ends.
    if (os.Flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        int raised = TIOCM_DTR | TIOCM_RTS;
        os.Ioctl(fd.Get(), TIOCMBIC, &raised);
        struct stat status {};
        opening.held = true;
        why = "in use by " + HolderText(os.Fstat(fd.Get(), &status) == 0 ? FlockHolder(status) : 0);
        return nullptr;
    }
    // No other program opens it while the keyer has it (root excepted). Not
    // on a pseudo-terminal: its exclusive mode outlives a killed keyer while
    // the other side stays open, and would refuse the keyer's restart.
    struct stat opened {};
    const bool pty = os.Fstat(fd.Get(), &opened) == 0 && S_ISCHR(opened.st_mode) &&
                     ::major(opened.st_rdev) >= kPtySlaveMajorFirst && ::major(opened.st_rdev) <= kPtySlaveMajorLast;
    if (!pty) os.Ioctl(fd.Get(), TIOCEXCL, nullptr);
    // The kernel raises DTR and RTS on open; on this interface that is PTT
    // and the key, so they come down before anything else happens. A device
    // without modem-control lines (a pseudo-terminal) has nothing to drop.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (os.Ioctl(fd.Get(), TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
        why = Failed("cannot drop DTR and RTS", errno);
        return nullptr;
    }
    termios attributes{};
    if (os.TcGetAttr(fd.Get(), &attributes) != 0) {
        why = errno == ENOTTY ? std::string("not a serial port") : Failed("cannot read the line settings", errno);
        return nullptr;
    }
    // Raw bytes, the speed as it was (leaving 0 baud would raise DTR and
    // RTS), no hardware flow control (the kernel would drive RTS itself),
    // CLOCAL so that carrier does not matter, and HUPCL so that the lines
    // drop when the last descriptor closes, a crash included.
    cfmakeraw(&attributes);
    attributes.c_cflag |= CLOCAL | CREAD | HUPCL;
    attributes.c_cflag &= ~CRTSCTS;
    if (os.TcSetAttr(fd.Get(), TCSANOW, &attributes) != 0) {
        why = Failed("cannot set the line settings", errno);
        return nullptr;
    }

    std::unique_ptr<SerialDevice> device(new SerialDevice(std::move(fd)));
    // The first sample of CTS: changes are counted from here.
    serial_icounter_struct counts{};
    if (os.Ioctl(device->fd_.Get(), TIOCGICOUNT, &counts) == 0) {
        device->countsCts_ = true;
        device->lastCtsCount_ = counts.cts;
    }
    int status = 0;
    if (os.Ioctl(device->fd_.Get(), TIOCMGET, &status) == 0) {
        device->lastCtsLevel_ = (status & TIOCM_CTS) != 0;
        device->otherOutputs_ = status & kOtherOutputs;
    }
    return device;
}

SerialDevice::~SerialDevice() {
    sys::Sys& os = sys::Current();
    int lines = TIOCM_DTR | TIOCM_RTS;
    os.Ioctl(fd_.Get(), TIOCMBIC, &lines);
    // The exclusive mode outlives this descriptor while another holds the
    // tty open (a pty's other side): the keyer's next open would be refused.
    os.Ioctl(fd_.Get(), TIOCNXCL, nullptr);
}

std::string SerialDevice::Read(uint16_t offset, uint8_t& value) {
    value = 0;
    if (offset == kModemStatus) return ReadModemStatus(value);
    if (offset == kModemControl) {
        int status = 0;
        if (sys::Current().Ioctl(fd_.Get(), TIOCMGET, &status) != 0) return sys::ErrorText(errno);
        value = static_cast<uint8_t>(((status & TIOCM_DTR) != 0 ? kDtr : 0) | ((status & TIOCM_RTS) != 0 ? kRts : 0));
    }
    return {};
}

std::string SerialDevice::ReadModemStatus(uint8_t& value) {
    sys::Sys& os = sys::Current();
    int status = 0;
    if (os.Ioctl(fd_.Get(), TIOCMGET, &status) != 0) return sys::ErrorText(errno);
    const bool cts = (status & TIOCM_CTS) != 0;
    bool changed = false;
    serial_icounter_struct counts{};
    if (countsCts_ && os.Ioctl(fd_.Get(), TIOCGICOUNT, &counts) == 0) {
        changed = counts.cts != lastCtsCount_;
        lastCtsCount_ = counts.cts;
    } else {
        // A driver that keeps no count (or stopped answering for it): a
        // change is seen when the level differs from the last sample.
        countsCts_ = false;
        changed = cts != lastCtsLevel_;
    }
    lastCtsLevel_ = cts;
    value = static_cast<uint8_t>((changed ? kDeltaCts : 0) | (cts ? kCts : 0) | ((status & TIOCM_DSR) != 0 ? kDsr : 0) |
                                 ((status & TIOCM_RI) != 0 ? kRi : 0) | ((status & TIOCM_CD) != 0 ? kDcd : 0));
    return {};
}

std::string SerialDevice::SetLines(int wanted) {
    // Both lines are written as the keyer wants them, in one call: key and
    // PTT never pass through a state the keyer did not write, and a line that
    // someone else's open of the port raised is put right at the next edge.
    // The driver's other outputs (OUT2 routes a PC port's interrupt) go back
    // as they were read at the open.
    int status = otherOutputs_ | wanted;
    if (sys::Current().Ioctl(fd_.Get(), TIOCMSET, &status) != 0) return sys::ErrorText(errno);
    return {};
}

std::string SerialDevice::Write(uint16_t offset, uint8_t value) {
    sys::Sys& os = sys::Current();
    if (offset == kModemControl) {
        const int wanted = ((value & kDtr) != 0 ? TIOCM_DTR : 0) | ((value & kRts) != 0 ? TIOCM_RTS : 0);
        if (const std::string failure = SetLines(wanted); !failure.empty()) return failure;
    } else if (offset == kTransmit) {
        // The byte goes out at whatever speed the port has; a full buffer
        // just drops it, the keyer only ever sends it as a nudge.
        if (os.Write(fd_.Get(), &value, 1) < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return sys::ErrorText(errno);
    }
    return {};
}

}  // namespace zor
