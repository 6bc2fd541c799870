#include "platform/virtual/VirtualFiles.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zor {

namespace {

constexpr int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kMaxLinks = 40;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 ? ::close(fd) : 0;
    }

private:
    int fd_;
};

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
    return Failed(error == ENOENT ? FileRead::Result::kMissing : FileRead::Result::kFailed, std::strerror(error));
}

std::string Judge(const struct stat& status, uint64_t maxSize) {
    if (!S_ISREG(status.st_mode)) return NotRegular(status.st_mode);
    if (static_cast<uint64_t>(status.st_size) > maxSize) return "larger than " + std::to_string(maxSize) + " bytes";
    return {};
}

}  // namespace

FileRead VirtualFiles::Read(const std::string& path, std::size_t headBytes, uint64_t maxSize) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return FailedWith(errno);
    if (std::string why = Judge(status, maxSize); !why.empty()) return Failed(FileRead::Result::kRefused, why);
    Descriptor fd(::open(path.c_str(), O_RDONLY | kOpenFlags));
    if (!fd.Valid()) return FailedWith(errno);
    if (::fstat(fd.Get(), &status) != 0) return FailedWith(errno);
    if (std::string why = Judge(status, maxSize); !why.empty()) return Failed(FileRead::Result::kRefused, why);
    FileRead read;
    read.result = FileRead::Result::kRead;
    read.size = static_cast<uint64_t>(status.st_size);
    read.head.resize(headBytes);
    std::size_t got = 0;
    while (got < headBytes) {
        const ssize_t n = ::read(fd.Get(), read.head.data() + got, headBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Failed(FileRead::Result::kFailed, std::strerror(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    read.head.resize(got);
    return read;
}

std::string VirtualFiles::Replace(const std::string& path, const std::string& content) {
    std::string target = path;
    struct stat status {};
    bool exists = false;
    for (int links = 0;; ++links) {
        if (::lstat(target.c_str(), &status) != 0) {
            if (errno != ENOENT) return std::strerror(errno);
            break;
        }
        if (!S_ISLNK(status.st_mode)) {
            exists = true;
            break;
        }
        if (links == kMaxLinks) return std::strerror(ELOOP);
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(target.c_str(), buffer, sizeof buffer);
        if (n < 0) return std::strerror(errno);
        if (n == 0 || static_cast<std::size_t>(n) == sizeof buffer) return std::strerror(ENAMETOOLONG);
        std::string next(buffer, static_cast<std::size_t>(n));
        const auto slash = target.rfind('/');
        if (next[0] != '/' && slash != std::string::npos) next = target.substr(0, slash + 1) + next;
        target = std::move(next);
    }
    if (exists && !S_ISREG(status.st_mode)) return NotRegular(status.st_mode);
    if (exists && (status.st_mode & S_IWUSR) == 0) return std::strerror(EACCES);

    const std::string temp = target + ".new";
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags;
    int made = ::open(temp.c_str(), flags, 0666);
    if (made < 0 && errno == EEXIST) {
        if (::unlink(temp.c_str()) != 0) return std::strerror(errno);
        made = ::open(temp.c_str(), flags, 0666);
    }
    Descriptor fd(made);
    if (!fd.Valid()) return std::strerror(errno);
    const auto fail = [&](int error) {
        fd.Close();
        ::unlink(temp.c_str());
        return std::string(std::strerror(error));
    };
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(fd.Get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    if (fd.Close() != 0) return fail(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
    return {};
}

}  // namespace zor
