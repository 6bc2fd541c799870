#include "platform/real/Fd.h"

#include "platform/real/Sys.h"

namespace zor::sys {

void Fd::Reset() {
    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    if (fd_ >= 0) Current().Close(fd_);
    fd_ = -1;
}

}  // namespace zor::sys
