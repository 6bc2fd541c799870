#include "platform/real/LockHolder.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <string_view>

#include "platform/os/Fd.h"
#include "platform/os/Sys.h"

namespace zor {

namespace {

// A line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 fe:00:247066 0 EOF".
// Lines of waiters ("1: -> FLOCK ...") name no holder.
pid_t HolderOnLine(std::string_view line, unsigned major, unsigned minor, unsigned long inode) {
    std::string_view fields[6];
    size_t count = 0;
    size_t at = 0;
    while (count < 6) {
        while (at < line.size() && line[at] == ' ') ++at;
        if (at >= line.size()) return 0;
        const size_t end = line.find(' ', at);
        fields[count++] = line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (end == std::string_view::npos) break;
        at = end;
    }
    if (count < 6 || fields[1] != "FLOCK") return 0;
    const std::string id(fields[5]);
    char* end = nullptr;
    const unsigned long fileMajor = std::strtoul(id.c_str(), &end, 16);
    if (*end != ':') return 0;
    const unsigned long fileMinor = std::strtoul(end + 1, &end, 16);
    if (*end != ':') return 0;
    const unsigned long fileInode = std::strtoul(end + 1, &end, 10);
    if (*end != '\0' || fileMajor != major || fileMinor != minor || fileInode != inode) return 0;
    const std::string pidText(fields[4]);
    const long pid = std::strtol(pidText.c_str(), &end, 10);
    return *end == '\0' && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

pid_t FlockHolder(const struct stat& status) {
    sys::Sys& os = sys::Current();
    sys::Fd list(os.Open("/proc/locks", O_RDONLY | O_CLOEXEC));
    if (!list) return 0;
    // A machine holds a few dozen locks; the list is read to its end or to
    // this bound, whichever comes first.
    std::string text;
    char buffer[4096];
    while (text.size() < (1u << 20)) {
        const ssize_t got = os.Read(list.Get(), buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    const unsigned major = ::major(status.st_dev), minor = ::minor(status.st_dev);
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const pid_t holder = HolderOnLine(rest.substr(0, end), major, minor, static_cast<unsigned long>(status.st_ino));
        if (holder != 0) return holder;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return 0;
}

std::string HolderText(pid_t holder) {
    return holder > 0 ? "another keyer (PID " + std::to_string(holder) + ")" : std::string("another keyer");
}

}  // namespace zor
