#include "FuzzSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "CanonicalWave.h"
#include "TempWorkDir.h"
#include "core/keyer/KeyerRecords.h"
#include "platform/Platform.h"
#include "platform/os/StderrNotices.h"
#include "platform/os/Sys.h"
#include "platform/virtual/VirtualPlatform.h"
#include "sim/Simulator.h"

namespace zor::fuzz {

namespace {

constexpr uint16_t kSerialModemControl[] = {0x3FC, 0x2FC, 0x3EC, 0x2EC};
constexpr uint16_t kParallelControl[] = {0x37A, 0x27A};
constexpr uint8_t kParallelRest = 0x0A;

std::string Hex(unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02X", value);
    return buf;
}

// The system calls of the process, with every write of the keyer's thread
// looked at: one to a descriptor that can block fails the input.
class KeyerWriteGuard : public sys::RealSys {
public:
    ssize_t Write(int fd, const void* buffer, size_t size) override {
        if (std::this_thread::get_id() == keyer_) {
            struct stat status {};
            if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
                Fail("the keyer's thread writes to descriptor " + std::to_string(fd) +
                     ", which is not a regular file and may block it");
        }
        return RealSys::Write(fd, buffer, size);
    }

private:
    const std::thread::id keyer_ = std::this_thread::get_id();
};

// A pipe nobody reads, full: its next write waits for good.
int FullPipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) Fail("pipe2 for the stalled standard error");
    const char block[4096] = {};
    while (write(fds[1], block, sizeof block) > 0) {
    }
    while (write(fds[1], block, 1) > 0) {
    }
    fcntl(fds[1], F_SETFL, 0);
    return fds[1];  // the read end stays open, unread
}

}  // namespace

void StallStandardError() {
    static KeyerWriteGuard guard;
    static const sys::ScopedSys installed(guard);
    // Made once and never ended: its writer waits in write() until the process ends.
    static StderrNotices* const stalled = new StderrNotices(FullPipe());
    Platform platform = Os();
    platform.notices = stalled;
    InstallPlatform(platform);
}

void Fail(const std::string& reason) {
    std::fprintf(stderr, "fuzz check failed: %s\n", reason.c_str());
    std::fflush(stderr);
    std::abort();
}

const std::filesystem::path& WorkDir() {
    static const test::TempWorkDir dir("zor-fuzz");
    return dir.Path();
}

void WriteFile(const std::filesystem::path& path, const uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) Fail("cannot write " + path.string());
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
    WriteFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void WriteVoiceMessage(const std::string& name) { WriteFile(WorkDir() / name, test::CanonicalWave(504)); }

void SeedRestingLines(VirtualPlatform& world) {
    for (uint16_t port : kParallelControl) world.Out(port, kParallelRest);
}

std::string LinesNotAtRest(const VirtualPlatform& world) {
    for (uint16_t port : kSerialModemControl) {
        const uint8_t v = world.Register(port);
        if (v != 0x00) return "serial modem control " + Hex(port) + " reads " + Hex(v);
    }
    for (uint16_t port : kParallelControl) {
        const uint8_t v = world.Register(port);
        if ((v & 0x05) != 0 || (v & 0x08) == 0) return "parallel control " + Hex(port) + " reads " + Hex(v);
    }
    return {};
}

std::string PttOffThePort(const VirtualPlatform& world) {
    const uint32_t base = KeyerState.PortBase;
    // The registers sit at base + 4 (serial) and base + 2 (parallel).
    for (uint16_t port : kSerialModemControl)
        if (port - 4u != base && (world.Register(port) & 0x02) != 0)
            return "RTS on at unselected port " + std::to_string(port - 4);
    for (uint16_t port : kParallelControl)
        if (port - 2u != base && (world.Register(port) & 0x05) != 0)
            return "PTT on at unselected port " + std::to_string(port - 2);
    return {};
}

bool RaisesPtt(uint16_t port, uint8_t value) {
    for (uint16_t p : kSerialModemControl)
        if (p == port) return (value & 0x02) != 0;
    for (uint16_t p : kParallelControl)
        if (p == port) return (value & 0x05) != 0;
    return false;
}

std::string KeyWithoutPtt(const VirtualPlatform& world) {
    for (uint16_t port : kSerialModemControl) {
        const uint8_t v = world.Register(port);
        if ((v & 0x01) != 0 && (v & 0x02) == 0) return "serial modem control " + Hex(port) + " reads " + Hex(v);
    }
    for (uint16_t port : kParallelControl) {
        const uint8_t v = world.Register(port);
        if ((v & 0x08) == 0 && (v & 0x05) != 0x05) return "parallel control " + Hex(port) + " reads " + Hex(v);
    }
    return {};
}

int TraceLines::overflow(int c) {
    if (c == '\n') {
        Take(line_);
        line_.clear();
    } else if (c != std::streambuf::traits_type::eof()) {
        line_ += static_cast<char>(c);
    }
    return c == std::streambuf::traits_type::eof() ? 0 : c;
}

void OnDelayWatch::Take(const std::string& line) {
    long long time = 0;
    unsigned port = 0, value = 0;
    if (std::sscanf(line.c_str(), "%lld out 0x%x 0x%x", &time, &port, &value) != 3) return;
    bool ptt = false, keyDown = false;
    if (std::find(std::begin(kSerialModemControl), std::end(kSerialModemControl), port) !=
        std::end(kSerialModemControl)) {
        ptt = (value & 0x02) != 0;  // RTS
        keyDown = (value & 0x01) != 0;  // DTR
    } else if (std::find(std::begin(kParallelControl), std::end(kParallelControl), port) !=
               std::end(kParallelControl)) {
        ptt = (value & 0x05) != 0;
        keyDown = (value & 0x08) == 0;
    } else {
        return;  // data and transmit registers carry no line
    }
    Lines& l = ports_[port];
    if (ptt && !l.ptt) l.pttSince = time, l.onDelay = KeyerSettings.TXDelayOn;
    if (keyDown && !l.keyDown) {
        Check(ptt, "key down without PTT at " + Hex(port) + " (" + line + ")");
        Check(time - l.pttSince >= l.onDelay, "key down " + std::to_string(time - l.pttSince) + " ms after PTT at " +
                                                  Hex(port) + ", on-delay " + std::to_string(l.onDelay) + " ms (" +
                                                  line + ")");
    }
    l.ptt = ptt;
    l.keyDown = keyDown;
}

void StartKeyer(Simulator& keyer) {
    StallStandardError();
    VirtualPlatform& world = keyer.World();
    world.KeepLines(false);
    SeedRestingLines(world);
    keyer.Run(0);
}

void CheckAtRest(const VirtualPlatform& world, const std::string& when) {
    const std::string busy = LinesNotAtRest(world);
    Check(busy.empty(), when + ": " + busy);
}

void CheckKeyWithPtt(const VirtualPlatform& world, bool keyAlone) {
    const std::string keyed = KeyWithoutPtt(world);
    Check(keyed.empty() || keyAlone, "key down without PTT: " + keyed);
}

void RunWhile(VirtualPlatform& world, int64_t forMs, int64_t stepMs, const std::function<bool()>& busy,
              const std::function<void()>& eachStep) {
    for (int64_t waited = 0; waited < forMs && busy(); waited += stepMs) {
        if (eachStep) eachStep();
        world.Run(world.Now() + stepMs);
    }
}

TraceEvent ParseTraceLine(const std::string& line) {
    long long ms = 0;
    int us = 0, used = 0;
    if (std::sscanf(line.c_str(), "%lld.%3d%n", &ms, &us, &used) < 2) us = 0;
    return {ms * 1000 + us, std::string_view(line).substr(line.find(' ') + 1)};
}

void CheckKeyDown(const std::string& line, bool ptt, bool keyAlone, int64_t sinceUs, int32_t leadMs) {
    if (!ptt) {
        Check(keyAlone, "key down without PTT: " + line);
        return;
    }
    Check(sinceUs >= int64_t{leadMs} * 1000, "key down " + std::to_string(sinceUs) + " us after PTT on, lead " +
                                                 std::to_string(leadMs) + " ms: " + line);
}

}  // namespace zor::fuzz
