#include "platform/real/CpuLatencyHold.h"

#include <fcntl.h>

#include <cerrno>
#include <string_view>

#include "platform/os/StderrNotices.h"
#include "platform/os/Sys.h"

namespace zor {

namespace {

// The first line of a small sysfs file; "" when it cannot be read.
std::string FirstLine(const char* path) {
    sys::Fd fd(sys::Current().Open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return {};
    char buffer[64];
    const ssize_t got = sys::Current().Read(fd.Get(), buffer, sizeof buffer);
    if (got <= 0) return {};
    std::string_view text(buffer, static_cast<std::size_t>(got));
    return std::string(text.substr(0, text.find('\n')));
}

}  // namespace

CpuLatencyHold::CpuLatencyHold(const char* device, const char* idleDriver) : device_(device) {
    if (FirstLine(idleDriver) == "haltpoll") boundUs_ = kGuestHaltBoundUs;
    fd_ = sys::Fd(sys::Current().Open(device, O_WRONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd_) failure_ = device_ + ": " + sys::ErrorText(errno);
}

CpuLatencyHold::~CpuLatencyHold() = default;

void CpuLatencyHold::Hold(bool held) {
    if (!fd_ || held == held_) return;
    held_ = held;
    WriteBound(held ? boundUs_ : kReleaseUs);
}

void CpuLatencyHold::WriteBound(int32_t us) {
    // The device takes the bound as a native 32-bit integer.
    if (sys::Current().Write(fd_.Get(), &us, sizeof us) == static_cast<ssize_t>(sizeof us) || writeFailed_) return;
    writeFailed_ = true;
    TellStandardError("zor: " + device_ + ": write: " + sys::ErrorText(errno));
}

std::string CpuLatencyHold::Said() const {
    if (!fd_)
        return "zor: processors not held quick to wake while sending (" + failure_ +
               "): on an idle machine key edges may come later";
    return "zor: processors held quick to wake while sending (" + device_ + " at " +
           std::to_string(boundUs_) + " us)";
}

}  // namespace zor
