// The keyer's own files on Linux, every call through the Sys seam.
#pragma once

#include <string>
#include <utility>

#include "platform/Platform.h"
#include "platform/os/Fd.h"

namespace zor {

// path in the station directory dir ("" for the working directory): below dir
// when relative, as it is when absolute.
std::string StationPath(const std::string& dir, const std::string& path);

// A file opened for reading only when it is a regular file of at most
// maxSize bytes, without blocking. The name is looked at first so that a
// device is never opened (opening a serial port raises DTR and RTS, which key
// a rig); the open descriptor decides. Without fd, result and reason say why.
struct RegularFile {
    sys::Fd fd;
    FileRead::Result result = FileRead::Result::kFailed;
    std::string reason;
    uint64_t size = 0;
};
RegularFile OpenRegularFile(const std::string& path, uint64_t maxSize);

class RealFiles : public Files {
public:
    // Relative paths are taken in dir ("" for the working directory).
    explicit RealFiles(std::string dir = {}) : dir_(std::move(dir)) {}
    FileRead Read(const std::string& path, std::size_t headBytes, uint64_t maxSize) override;
    std::string Replace(const std::string& path, const std::string& content) override;
    FileKind Status(const std::string& path) override;
    bool List(const std::string& dir, const std::function<bool(const std::string& name)>& each) override;
    // At once, on the calling thread.
    void FindVoiceFile(const std::string& path, std::function<void(const std::string&)> found) override;

private:
    std::string dir_;
};

}  // namespace zor
