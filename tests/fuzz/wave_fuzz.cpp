// The play time of any file a voice command names: loggers point at files the
// keyer never made, and the sequencer waits that long with PTT on.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/transmit/Voice.h"
#include "platform/virtual/VirtualPlatform.h"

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
    return 0;
}
