#include "platform/real/StationLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/real/LockHolder.h"
#include "platform/os/Sys.h"

namespace zor {

std::string StationDirectoryProblem(const std::string& dir) {
    struct stat status {};
    if (sys::Current().Stat(dir.c_str(), &status) != 0) return sys::ErrorText(errno);
    if (!S_ISDIR(status.st_mode)) return sys::ErrorText(ENOTDIR);
    return {};
}

StationLock TakeStationDirectory(const std::string& dir) {
    sys::Sys& os = sys::Current();
    StationLock result;
    const std::string opened = dir.empty() ? "." : dir;
    // Kept open (never closed) for the process's life: the lock goes with the
    // process, a crash and SIGKILL included.
    const int fd = os.Open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int openError = errno;
    // Named as the kernel has it: the whole path, links resolved.
    char path[4096];
    const std::string link = fd >= 0 ? "/proc/self/fd/" + std::to_string(fd) : std::string("/proc/self/cwd");
    const ssize_t length = fd >= 0 || dir.empty() ? os.ReadLink(link.c_str(), path, sizeof path - 1) : -1;
    const std::string name = length > 0 ? std::string(path, static_cast<size_t>(length)) : opened;
    if (fd < 0) {
        result.text = "the station directory " + name + " cannot be locked: " + sys::ErrorText(openError);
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
