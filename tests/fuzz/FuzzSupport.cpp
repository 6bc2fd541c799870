#include "FuzzSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/KeyerRecords.h"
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

void WriteVoiceMessage(const std::string& name) {
    std::string wav = "RIFF";
    const auto le32 = [&wav](uint32_t v) {
        for (int i = 0; i < 4; ++i) wav += static_cast<char>(v >> (8 * i));
    };
    const auto le16 = [&wav](uint16_t v) { wav += static_cast<char>(v), wav += static_cast<char>(v >> 8); };
    le32(36 + 4000);
    wav += "WAVEfmt ";
    le32(16), le16(1), le16(1), le32(8000), le32(8000), le16(1), le16(8);
    wav += "data";
    le32(4000);
    wav.append(4000, '\x80');
    WriteFile(WorkDir() / name, reinterpret_cast<const uint8_t*>(wav.data()), wav.size());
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

int OnDelayWatch::overflow(int c) {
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

}  // namespace zor::fuzz
