#include "platform/real/WinkeyLink.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "platform/os/Sys.h"

namespace zor {

namespace {

constexpr const char* kLeft = "; left alone";

std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISREG(mode)) return "a file";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "a device node";
}

std::string LinkTarget(const std::string& path) {
    char buffer[4096];
    const ssize_t length = sys::Current().ReadLink(path.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
    return std::string(buffer, static_cast<size_t>(length));
}

}  // namespace

WinkeyLink::WinkeyLink(std::string directory, bool locked, std::vector<std::string> keyerNodes)
    : path_(directory.empty() ? std::string(kName) : directory + "/" + kName),
      locked_(locked),
      keyerNodes_(std::move(keyerNodes)) {}

WinkeyLink::~WinkeyLink() { Remove(); }

std::string WinkeyLink::Place(const std::string& target, std::string& notice) {
    sys::Sys& os = sys::Current();
    Remove();
    const std::string name = kName;
    struct stat found {};
    if (os.Lstat(path_.c_str(), &found) == 0) {
        if (!S_ISLNK(found.st_mode)) return name + " in the station directory is " + KindOf(found.st_mode) + kLeft;
        const std::string old = LinkTarget(path_);
        bool keyers = false;
        for (const std::string& prefix : keyerNodes_) keyers = keyers || old.rfind(prefix, 0) == 0;
        if (!keyers)
            return name + " in the station directory links to " + old + ", not to a line of the keyer's" + kLeft;
        // No other keyer runs in a locked station directory, so a keyer's
        // link there is stale. Unlocked (NFS), only one whose node is gone.
        struct stat node {};
        if (!locked_ && os.Stat(old.c_str(), &node) == 0)
            return name + " links to " + old +
                   ", which may be another keyer's line (the station directory is not locked)" + kLeft;
        if (os.Unlink(path_.c_str()) != 0 && errno != ENOENT)
            return name + ": the link a keyer left cannot be removed (" + sys::ErrorText(errno) + ")";
        notice = name + ": the link a keyer left (to " + old + ") replaced";
    } else if (errno != ENOENT) {
        return name + " in the station directory cannot be looked at (" + sys::ErrorText(errno) + ")";
    }
    // Fails if anything took the name meanwhile: that is left alone too.
    if (os.Symlink(target.c_str(), path_.c_str()) != 0)
        return name + ": the link cannot be made (" + sys::ErrorText(errno) + ")";
    placed_ = target;
    return {};
}

void WinkeyLink::Remove() {
    if (placed_.empty()) return;
    struct stat found {};
    if (sys::Current().Lstat(path_.c_str(), &found) == 0 && S_ISLNK(found.st_mode) && LinkTarget(path_) == placed_)
        sys::Current().Unlink(path_.c_str());
    placed_.clear();
}

}  // namespace zor
