// Wave files as libsndfile reads them: every WAV variant a user may record.
#pragma once

#include <string>
#include <utility>

#include "platform/Platform.h"

namespace zor {

class SndfileWaveFiles : public WaveFiles {
public:
    // Relative paths are taken in dir ("" for the working directory).
    explicit SndfileWaveFiles(std::string dir = {}) : dir_(std::move(dir)) {}
    int64_t DecodedDurationMs(const std::string& path) override;

private:
    std::string dir_;
};

}  // namespace zor
