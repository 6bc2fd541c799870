#include "platform/real/DevicePorts.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/real/ParallelDevice.h"
#include "platform/os/RealFiles.h"
#include "platform/real/SerialDevice.h"
#include "platform/real/StationLock.h"
#include "platform/os/Sys.h"
#include "platform/shared/PortTable.h"

namespace zor {

namespace {

// A register block spans eight addresses from its base.
constexpr uint16_t kSpan = 8;

// How the device appears in messages: "/dev/ttyS1", "./COM2" (in the station
// directory), or for a link "./COM2 -> /dev/ttyUSB0", so the user sees which
// adapter was meant.
std::string DeviceText(const std::string& name, const std::string& path, bool local) {
    if (!local) return path;
    std::string text = "./" + name;
    char target[4096];
    const ssize_t length = sys::Current().ReadLink(path.c_str(), target, sizeof target - 1);
    if (length > 0) text += " -> " + std::string(target, static_cast<size_t>(length));
    return text;
}

// Two keyers on one port cut each other's transmissions: the second one goes,
// before it has written anything. The line is written only when standard
// error takes it at once; ending must not wait on a stalled reader.
[[noreturn]] void EndForHeldPort(const std::string& why) {
    sys::Sys& os = sys::Current();
    const std::string line = "zor: " + why + "\n";
    pollfd error{STDERR_FILENO, POLLOUT, 0};
    if (os.Poll(&error, 1, 0) == 1 && (error.revents & POLLOUT) != 0) os.Write(STDERR_FILENO, line.data(), line.size());
    os.Exit(kExitHeld);
    std::_Exit(kExitHeld);  // a stand-in's Exit that returned
}

}  // namespace

DevicePorts::DevicePorts(std::string dir) : dir_(std::move(dir)) {}

DevicePorts::~DevicePorts() = default;

std::string DevicePorts::Select(int mode, uint16_t base) {
    lastFailure_.clear();
    const bool wanted = base != 0 && (mode == 1 || mode == 2 || mode == 4);
    const PortEntry* entry = wanted ? PortAt(base) : nullptr;
    std::string path, label;
    if (entry != nullptr) {
        // A file of the port's name in the station directory wins, even a
        // link whose target is missing: the user meant that device, and
        // should hear that it is not there rather than have the keyer
        // quietly key another.
        struct stat status {};
        const std::string named = StationPath(dir_, entry->name);
        const bool local = sys::Current().Lstat(named.c_str(), &status) == 0;
        path = local ? named : entry->device;
        label = std::string(entry->name) + " " + DeviceText(entry->name, path, local);
        // The device in use chosen again (a configuration command that only
        // changed the delays) stays open while it still answers: a new open
        // drops DTR and RTS, which would take PTT off a transmitter held on
        // by a PTT command, or cut a message with PTT coming back at the
        // next key write.
        if (device_ && base == base_ && label == label_ && StillAnswers(entry->serial)) return {};
    }

    device_.reset();
    base_ = 0;
    label_.clear();
    if (!wanted) return {};
    if (entry == nullptr) {
        char text[64];
        std::snprintf(text, sizeof text, "I/O port 0x%X: no COM or LPT port at this address", base);
        Fail(text);
        return lastFailure_;
    }
    label_ = label;

    PortOpening opening;
    if (entry->serial)
        device_ = SerialDevice::Open(path, opening);
    else
        device_ = ParallelDevice::Open(path, mode == 4 /* read-modify-write */, opening);
    if (opening.held) EndForHeldPort(label_ + ": " + opening.why + "; this keyer ends");
    if (!device_) {
        Fail(opening.why);
        return lastFailure_;
    }
    base_ = base;
    if (!entry->serial) {
        if (!opening.warning.empty() && opening.warning != lastGuardWarning_)
            untakenNotice_ = label_ + ": " + opening.warning;
        lastGuardWarning_ = opening.warning;
    }
    return {};
}

bool DevicePorts::StillAnswers(bool serial) {
    // Reading the register the lines are written to changes nothing.
    uint8_t ignored = 0;
    return device_->Read(serial ? SerialDevice::kModemControl : ParallelDevice::kControl, ignored).empty();
}

uint8_t DevicePorts::In(uint16_t port) {
    if (!device_ || port < base_ || port >= base_ + kSpan) return 0;
    uint8_t value = 0;
    const std::string why = device_->Read(static_cast<uint16_t>(port - base_), value);
    if (!why.empty()) {
        FailInUse(why);
        return 0;
    }
    return value;
}

void DevicePorts::Out(uint16_t port, uint8_t value) {
    if (!device_ || port < base_ || port >= base_ + kSpan) return;
    const std::string why = device_->Write(static_cast<uint16_t>(port - base_), value);
    if (!why.empty()) FailInUse(why);
}

std::string DevicePorts::TakeFailure() { return std::exchange(untakenFailure_, std::string()); }

std::string DevicePorts::TakeNotice() { return std::exchange(untakenNotice_, std::string()); }

void DevicePorts::Fail(const std::string& why) {
    // The device is given up at once: a pulled adapter would fail every call
    // of every tick, and a port that half works is worse than a dead one.
    device_.reset();
    base_ = 0;
    lastFailure_ = label_.empty() ? why : label_ + ": " + why;
}

void DevicePorts::FailInUse(const std::string& why) {
    Fail(why);
    untakenFailure_ = lastFailure_;
}

}  // namespace zor
