#include "core/transmit/Voice.h"

#include <cstring>
#include <fstream>

#include "platform/Platform.h"

namespace zor {

namespace {

int32_t LittleEndian32(const unsigned char* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

int64_t HeaderDurationMs(const std::string& path) {
    unsigned char header[44];
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0 ||
        std::memcmp(header + 12, "fmt ", 4) != 0)
        return 0;
    const int64_t chunkSize = LittleEndian32(header + 4);
    const int64_t bytesPerSecond = LittleEndian32(header + 28);
    if (bytesPerSecond == 0) return 0;
    return chunkSize * 1000 / bytesPerSecond;
}

}  // namespace

int64_t WaveDurationMs(const std::string& path) {
    const int64_t fromHeader = HeaderDurationMs(path);
    if (fromHeader > 0) return fromHeader;
    return Os().waveFiles->DecodedDurationMs(path);
}

uint32_t MessageIntervalMs(int64_t durationMs) {
    if (durationMs < 1) return 1;
    if (durationMs > 0xFFFFFFFFLL) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(durationMs);
}

void PlaySound(const std::string& path) { Os().sound->Play(path); }

void StopSound() { Os().sound->Stop(); }

}  // namespace zor
