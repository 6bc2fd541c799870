// A voice message for tests that only need its length: a canonical RIFF
// WAVE header (8 kHz, 8-bit, mono) whose size fields give exactly ms.
#pragma once

#include <cstdint>
#include <string>

namespace zor::test {

inline std::string CanonicalWave(int ms) {
    auto le32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    const uint32_t riffSize = static_cast<uint32_t>(ms) * 8;  // 8000 bytes a second
    const uint32_t dataBytes = riffSize - 36;
    return "RIFF" + le32(riffSize) + "WAVE" + "fmt " + le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(8000) +
           le32(8000) + std::string("\x01\x00\x08\x00", 4) + "data" + le32(dataBytes) +
           std::string(dataBytes, '\x80');
}

}  // namespace zor::test
