#include "platform/sndfile/SndfileWaveFiles.h"

#include <sndfile.h>

#include <cstdint>

#include "platform/os/RealFiles.h"

namespace zor {

int64_t SndfileWaveFiles::DecodedDurationMs(const std::string& path) {
    // A FIFO or a device in the file's place would hang libsndfile's own open.
    const RegularFile file = OpenRegularFile(StationPath(dir_, path), UINT64_MAX);
    if (!file.fd) return 0;
    SF_INFO info{};
    SNDFILE* decoder = sf_open_fd(file.fd.Get(), SFM_READ, &info, SF_FALSE);
    if (decoder == nullptr) return 0;
    sf_close(decoder);
    if (info.samplerate <= 0 || info.frames <= 0) return 0;
    return static_cast<int64_t>(info.frames) * 1000 / info.samplerate;
}

}  // namespace zor
