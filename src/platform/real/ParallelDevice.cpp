#include "platform/real/ParallelDevice.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/real/LockHolder.h"
#include "platform/os/Sys.h"

namespace zor {

std::unique_ptr<ParallelDevice> ParallelDevice::Open(const std::string& path, bool readModifyWrite,
                                                     PortOpening& opening) {
    sys::Sys& os = sys::Current();
    std::string& why = opening.why;
    sys::Fd fd(os.Open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        why = sys::ErrorText(error);
        // Debian gives parallel ports to the lp group.
        if (error == EACCES) why += "; the user needs the lp group (sudo adduser $USER lp, then log in again)";
        return nullptr;
    }
    // Another keyer on this port (from another station directory) keeps it:
    // nothing is written, not even the lines at rest.
    if (os.Flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        struct stat status {};
        opening.held = true;
        why = "in use by " + HolderText(os.Fstat(fd.Get(), &status) == 0 ? FlockHolder(status) : 0);
        return nullptr;
    }
    // A shared claim, not PPEXCL: the printer driver (lp) registers on the
    // same port on most systems, and an exclusive claim would fail beside it
    // even though it only holds the port while printing.
    if (os.Ioctl(fd.Get(), PPCLAIM, nullptr) != 0) {
        why = errno == ENOTTY ? std::string("not a parallel port")
                              : std::string("cannot claim the port: ") + sys::ErrorText(errno);
        return nullptr;
    }
    std::unique_ptr<ParallelDevice> device(new ParallelDevice(std::move(fd)));
    std::string guardFailure;
    device->guard_ = ParallelGuard::Start(device->fd_.Get(), readModifyWrite, guardFailure);
    if (!device->guard_.Running())
        opening.warning = "no guard to put the lines at rest if the keyer dies (" + guardFailure + ")";
    return device;
}

ParallelDevice::~ParallelDevice() {
    sys::Sys& os = sys::Current();
    os.Ioctl(fd_.Get(), PPRELEASE, nullptr);
    // The guard shares this description until it has read its byte: the
    // lock is dropped here, so the port can be opened again at once.
    os.Flock(fd_.Get(), LOCK_UN);
}

std::string ParallelDevice::Read(uint16_t offset, uint8_t& value) {
    value = 0;
    unsigned long request = 0;
    if (offset == kStatus)
        request = PPRSTATUS;
    else if (offset == kControl)
        request = PPRCONTROL;
    else
        return {};
    unsigned char byte = 0;
    if (sys::Current().Ioctl(fd_.Get(), request, &byte) != 0) return sys::ErrorText(errno);
    value = byte;
    return {};
}

std::string ParallelDevice::Write(uint16_t offset, uint8_t value) {
    unsigned long request = 0;
    if (offset == kData)
        request = PPWDATA;
    else if (offset == kControl)
        request = PPWCONTROL;
    else
        return {};
    unsigned char byte = value;
    if (sys::Current().Ioctl(fd_.Get(), request, &byte) != 0) return sys::ErrorText(errno);
    return {};
}

}  // namespace zor
