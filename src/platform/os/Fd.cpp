#include "platform/os/Fd.h"

#include "platform/os/Sys.h"

namespace zor::sys {

void Fd::Reset() {
    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    if (fd_ >= 0) Current().Close(fd_);
    fd_ = -1;
}

int Fd::Close() {
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 ? Current().Close(fd) : 0;
}

}  // namespace zor::sys
