#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/virtual/VirtualPlatform.h"

namespace zor::fuzz {

namespace {

constexpr uint16_t kSerialModemControl[] = {0x3FC, 0x2FC, 0x3EC, 0x2EC};
constexpr uint16_t kParallelControl[] = {0x37A, 0x27A};
constexpr uint8_t kParallelRest = 0x0A;

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zor-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp failed");
        path_ = pattern;
        std::filesystem::current_path(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string Hex(unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02X", value);
    return buf;
}

}  // namespace

void Fail(const std::string& reason) {
    std::fprintf(stderr, "fuzz check failed: %s\n", reason.c_str());
    std::fflush(stderr);
    std::abort();
}

const std::filesystem::path& WorkDir() {
    static const TempDir dir;
    return dir.Path();
}

void WriteFile(const std::filesystem::path& path, const uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) Fail("cannot write " + path.string());
}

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

}  // namespace zor::fuzz
