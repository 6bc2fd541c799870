#include "platform/sndfile/SndfileWaveFiles.h"

#include <sndfile.h>

namespace zor {

int64_t SndfileWaveFiles::DecodedDurationMs(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return 0;
    sf_close(file);
    if (info.samplerate <= 0 || info.frames <= 0) return 0;
    return static_cast<int64_t>(info.frames) * 1000 / info.samplerate;
}

}  // namespace zor
