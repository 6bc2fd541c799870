#include "platform/sndfile/SndfileWaveFiles.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zor {

namespace {

// Owns one descriptor: closed however the reading ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

int64_t SndfileWaveFiles::DecodedDurationMs(const std::string& path) {
    // Opened without blocking and judged on the descriptor: a FIFO or a
    // device in the file's place would hang libsndfile's own open.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(fd.Get(), SFM_READ, &info, SF_FALSE);
    if (file == nullptr) return 0;
    sf_close(file);
    if (info.samplerate <= 0 || info.frames <= 0) return 0;
    return static_cast<int64_t>(info.frames) * 1000 / info.samplerate;
}

}  // namespace zor
