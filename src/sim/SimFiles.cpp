#include "sim/SimFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace zor {

namespace fs = std::filesystem;

SimFiles::SimFiles(std::string dir, bool writeInPlace) : dir_(std::move(dir)), files_(dir_) {
    std::error_code ec;
    if (writeInPlace) home_ = fs::canonical(dir_.empty() ? fs::current_path(ec) : fs::path(dir_), ec).string();
}

SimFiles::~SimFiles() {
    std::error_code ec;
    if (!scratch_.empty()) fs::remove_all(scratch_, ec);
}

// Whether path, its links followed, names a file in the station directory
// or below it.
bool SimFiles::InPlace(const std::string& path) const {
    if (home_.empty()) return false;
    std::error_code ec;
    const std::string real = fs::weakly_canonical(fs::absolute(StationPath(dir_, path), ec), ec).string();
    if (ec) return false;
    return real.size() > home_.size() && real.compare(0, home_.size(), home_) == 0 && real[home_.size()] == '/';
}

std::string SimFiles::Scratch(const std::string& path) const {
    return (fs::path(scratch_) / fs::path(path).relative_path()).string();
}

// Makes the scratch copy of path, as the file stands now; "" when done.
std::string SimFiles::StartCopy(const std::string& path) {
    if (scratch_.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zor-sim-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return std::string("scratch directory: ") + std::strerror(errno);
        scratch_ = pattern;
    }
    const std::string copy = Scratch(path);
    std::error_code ec;
    fs::create_directories(fs::path(copy).parent_path(), ec);
    if (ec) return ec.message();
    const std::string original = StationPath(dir_, path);
    struct stat status {};
    if (::stat(original.c_str(), &status) != 0) {
        if (errno == ENOENT) return {};  // a new file: nothing to copy
        return std::strerror(errno);
    }
    if (!S_ISREG(status.st_mode)) {
        // Refused as the original would be, without opening the original.
        if (::mkfifo(copy.c_str(), 0600) != 0) return std::strerror(errno);
        return {};
    }
    std::ifstream in(original, std::ios::binary);
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    if (!in || !out) return "cannot copy " + path + " to " + copy;
    if (::chmod(copy.c_str(), status.st_mode & 07777) != 0) return std::strerror(errno);
    return {};
}

FileRead SimFiles::Read(const std::string& path, std::size_t headBytes, uint64_t maxSize) {
    return files_.Read(copied_.count(path) != 0 ? Scratch(path) : path, headBytes, maxSize);
}

std::string SimFiles::Replace(const std::string& path, const std::string& content) {
    if (copied_.count(path) == 0) {
        if (InPlace(path)) return files_.Replace(path, content);
        if (std::string why = StartCopy(path); !why.empty()) return why;
        copied_.insert(path);
    }
    return files_.Replace(Scratch(path), content);
}

}  // namespace zor
