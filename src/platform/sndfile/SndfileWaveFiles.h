// Wave files as libsndfile reads them: every WAV variant a user may record.
#pragma once

#include "platform/Platform.h"

namespace zor {

class SndfileWaveFiles : public WaveFiles {
public:
    int64_t DecodedDurationMs(const std::string& path) override;
};

}  // namespace zor
