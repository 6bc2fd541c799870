#include "platform/real/StationLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/real/LockHolder.h"
#include "platform/real/Sys.h"

namespace zor {

StationLock TakeStationDirectory() {
    sys::Sys& os = sys::Current();
    StationLock result;
    char path[4096];
    const ssize_t length = os.ReadLink("/proc/self/cwd", path, sizeof path - 1);
    const std::string name = length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string(".");
    // Kept open (never closed) for the process's life: the lock goes with the
    // process, a crash and SIGKILL included.
    const int fd = os.Open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        result.text = "the station directory " + name + " cannot be locked: " + sys::ErrorText(errno);
        return result;
    }
    if (os.Flock(fd, LOCK_EX | LOCK_NB) == 0) return result;
    const int error = errno;
    struct stat status {};
    const pid_t holder = error == EWOULDBLOCK && os.Fstat(fd, &status) == 0 ? FlockHolder(status) : 0;
    os.Close(fd);
    if (error == EWOULDBLOCK) {
        result.refused = true;
        result.text = "the station directory " + name + " is in use by " + HolderText(holder) + "; this keyer ends";
    } else {
        result.text = "the station directory " + name + " cannot be locked: " + sys::ErrorText(error);
    }
    return result;
}

}  // namespace zor
