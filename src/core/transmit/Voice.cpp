#include "core/transmit/Voice.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/Platform.h"

namespace zor {

namespace {

int32_t LittleEndian32(const unsigned char* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

constexpr std::size_t kHeaderBytes = 44;
constexpr uint64_t kAnySize = UINT64_MAX;

// The header's play time, or 0 when it gives none.
int64_t HeaderDurationMs(const FileRead& file) {
    const auto* header = reinterpret_cast<const unsigned char*>(file.head.data());
    if (file.head.size() < kHeaderBytes || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0 || std::memcmp(header + 12, "fmt ", 4) != 0)
        return 0;
    // A file written through a pipe could not go back to fill in its size
    // and claims 0x7FFFF024 bytes: PTT would stay on for 18 hours. What the
    // file holds after the size field bounds what it can play.
    const int64_t chunkSize = std::min<int64_t>(LittleEndian32(header + 4), static_cast<int64_t>(file.size) - 8);
    // A byte rate of 0 or less says nothing of a play time (two negative
    // fields would make a positive one of nonsense): the decoder's length counts.
    const int64_t bytesPerSecond = LittleEndian32(header + 28);
    if (bytesPerSecond <= 0) return 0;
    return chunkSize * 1000 / bytesPerSecond;
}

}  // namespace

int64_t WaveDurationMs(const std::string& path) {
    // Only a regular file is read, and only its header: a FIFO or a device
    // put in its place since the command would otherwise hang the keyer
    // with PTT on.
    const FileRead file = Os().files->Read(path, kHeaderBytes, kAnySize);
    if (file.result != FileRead::Result::kRead) return 0;
    const int64_t fromHeader = HeaderDurationMs(file);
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
