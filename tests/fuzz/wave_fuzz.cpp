// The play time of any file a voice command names: loggers point at files the
// keyer never made, and the sequencer waits that long with PTT on.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "core/transmit/Voice.h"
#include "platform/virtual/VirtualPlatform.h"

namespace {

int64_t LittleEndian32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The longest the file's own sound can play: its whole size at the byte rate
// of a canonical header, or the length the decoder finds in it.
int64_t LongestPlay(const uint8_t* data, std::size_t size, int64_t decoded) {
    int64_t longest = decoded;
    if (size >= 44 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0 &&
        std::memcmp(data + 12, "fmt ", 4) == 0) {
        const int64_t bytesPerSecond = LittleEndian32(data + 28);
        if (bytesPerSecond > 0) longest = std::max(longest, static_cast<int64_t>(size) * 1000 / bytesPerSecond);
    }
    return longest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The play time falls back on the platform's decoder.
    static zor::VirtualPlatform world;
    static const bool installed = (zor::InstallPlatform(world.Services()), true);
    (void)installed;
    const auto path = zor::fuzz::WorkDir() / "MESSAGE.WAV";
    zor::fuzz::WriteFile(path, data, size);
    const int64_t duration = zor::WaveDurationMs(path.string());
    zor::fuzz::Check(duration >= 0, "negative play time " + std::to_string(duration));
    // A wait of 0 never fires and would leave PTT on.
    zor::fuzz::Check(zor::MessageIntervalMs(duration) != 0, "message interval 0");
    // A header's size field may claim anything (a file written through a
    // pipe claims 2 GB); PTT is never held past what the file holds.
    const int64_t longest = LongestPlay(data, size, zor::Os().waveFiles->DecodedDurationMs(path.string()));
    zor::fuzz::Check(duration <= longest, "play time " + std::to_string(duration) + " ms, past the file's own " +
                                              std::to_string(longest) + " ms");
    return 0;
}
