// The keyer's own files on Linux, every call through the Sys seam.
#pragma once

#include "platform/Platform.h"

namespace zor {

class RealFiles : public Files {
public:
    FileRead Read(const std::string& path, std::size_t headBytes, uint64_t maxSize) override;
    std::string Replace(const std::string& path, const std::string& content) override;
};

}  // namespace zor
