#include "platform/os/RealFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/os/Fd.h"
#include "platform/os/Sys.h"
#include "platform/shared/CaseMatch.h"

namespace zor {

namespace {

// Every open: never waits for a FIFO's writer or a device's carrier, never
// makes a terminal the process's own, and is not handed to a child.
constexpr int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// As the kernel's own limit of links followed in one path.
constexpr int kMaxLinks = 40;

std::string NotRegular(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
    if (S_ISDIR(mode)) return "a directory, not a regular file";
    return "not a regular file";
}

FileRead Failed(FileRead::Result result, std::string reason) {
    FileRead read;
    read.result = result;
    read.reason = std::move(reason);
    return read;
}

FileRead FailedWith(int error) {
    return Failed(error == ENOENT ? FileRead::Result::kMissing : FileRead::Result::kFailed, sys::ErrorText(error));
}

FileRead Refused(std::string reason) { return Failed(FileRead::Result::kRefused, std::move(reason)); }

// Why a file of this status is refused; "" when it may be read.
std::string Judge(const struct stat& status, uint64_t maxSize) {
    if (!S_ISREG(status.st_mode)) return NotRegular(status.st_mode);
    if (static_cast<uint64_t>(status.st_size) > maxSize) return "larger than " + std::to_string(maxSize) + " bytes";
    return {};
}

}  // namespace

std::string StationPath(const std::string& dir, const std::string& path) {
    if (dir.empty() || path.starts_with('/')) return path;
    return dir.ends_with('/') ? dir + path : dir + "/" + path;
}

RegularFile OpenRegularFile(const std::string& path, uint64_t maxSize) {
    sys::Sys& os = sys::Current();
    RegularFile file;
    const auto fail = [&file](const FileRead& why) {
        file.fd = sys::Fd();
        file.result = why.result;
        file.reason = why.reason;
        return std::move(file);
    };
    struct stat status {};
    if (os.Stat(path.c_str(), &status) != 0) return fail(FailedWith(errno));
    if (std::string why = Judge(status, maxSize); !why.empty()) return fail(Refused(std::move(why)));
    file.fd = sys::Fd(os.Open(path.c_str(), O_RDONLY | kOpenFlags));
    if (!file.fd) return fail(FailedWith(errno));
    if (os.Fstat(file.fd.Get(), &status) != 0) return fail(FailedWith(errno));
    if (std::string why = Judge(status, maxSize); !why.empty()) return fail(Refused(std::move(why)));
    file.result = FileRead::Result::kRead;
    file.size = static_cast<uint64_t>(status.st_size);
    return file;
}

FileRead RealFiles::Read(const std::string& path, std::size_t headBytes, uint64_t maxSize) {
    sys::Sys& os = sys::Current();
    RegularFile file = OpenRegularFile(StationPath(dir_, path), maxSize);
    if (!file.fd) return Failed(file.result, std::move(file.reason));
    const sys::Fd& fd = file.fd;

    FileRead read;
    read.result = FileRead::Result::kRead;
    read.size = file.size;
    read.head.resize(headBytes);
    std::size_t got = 0;
    while (got < headBytes) {
        const ssize_t n = os.Read(fd.Get(), read.head.data() + got, headBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Failed(FileRead::Result::kFailed, sys::ErrorText(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    read.head.resize(got);
    return read;
}

std::string RealFiles::Replace(const std::string& path, const std::string& content) {
    sys::Sys& os = sys::Current();
    // A link is followed to the file it names, so that the new file is made
    // and renamed beside that one and the link stays a link.
    std::string target = StationPath(dir_, path);
    struct stat status {};
    bool exists = false;
    for (int links = 0;; ++links) {
        if (os.Lstat(target.c_str(), &status) != 0) {
            if (errno != ENOENT) return sys::ErrorText(errno);
            break;
        }
        if (!S_ISLNK(status.st_mode)) {
            exists = true;
            break;
        }
        if (links == kMaxLinks) return sys::ErrorText(ELOOP);
        char buffer[PATH_MAX];
        const ssize_t n = os.ReadLink(target.c_str(), buffer, sizeof buffer);
        if (n < 0) return sys::ErrorText(errno);
        if (n == 0 || static_cast<std::size_t>(n) == sizeof buffer) return sys::ErrorText(ENAMETOOLONG);
        std::string next(buffer, static_cast<std::size_t>(n));
        const auto slash = target.rfind('/');
        if (next[0] != '/' && slash != std::string::npos) next = target.substr(0, slash + 1) + next;
        target = std::move(next);
    }
    if (exists && !S_ISREG(status.st_mode)) return NotRegular(status.st_mode);
    // Renaming over it would succeed (and always does for root), but the
    // operator made it read-only to keep it as it is.
    if (exists && (status.st_mode & S_IWUSR) == 0) return sys::ErrorText(EACCES);

    const std::string temp = target + ".new";
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags;
    sys::Fd fd(os.Create(temp.c_str(), flags, 0666));
    if (!fd && errno == EEXIST) {
        // Left by a save cut short, or planted: removed (a link itself, not
        // what it names) and made afresh; whatever is there again is a failure.
        if (os.Unlink(temp.c_str()) != 0) return sys::ErrorText(errno);
        fd = sys::Fd(os.Create(temp.c_str(), flags, 0666));
    }
    if (!fd) return sys::ErrorText(errno);
    const auto fail = [&](int error) {
        fd.Reset();
        os.Unlink(temp.c_str());
        return std::string(sys::ErrorText(error));
    };
    struct stat made {};
    if (os.Fstat(fd.Get(), &made) != 0) return fail(errno);
    if (!S_ISREG(made.st_mode)) return fail(EEXIST);
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = os.Write(fd.Get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    if (fd.Close() != 0) return fail(errno);
    if (os.Rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
    return {};
}

FileKind RealFiles::Status(const std::string& path) {
    struct stat status {};
    if (sys::Current().Stat(StationPath(dir_, path).c_str(), &status) != 0) return FileKind::kMissing;
    if (S_ISREG(status.st_mode)) return FileKind::kRegular;
    return S_ISDIR(status.st_mode) ? FileKind::kDirectory : FileKind::kOther;
}

bool RealFiles::List(const std::string& dir, const std::function<bool(const std::string& name)>& each) {
    sys::Sys& os = sys::Current();
    DIR* listing = os.OpenDir(StationPath(dir_, dir).c_str());
    if (listing == nullptr) return false;
    while (const dirent* entry = os.ReadDir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!each(name)) break;
    }
    os.CloseDir(listing);
    return true;
}

void RealFiles::FindVoiceFile(const std::string& path, std::function<void(const std::string&)> found) {
    found(ResolveVoicePath(*this, path));
}

}  // namespace zor
