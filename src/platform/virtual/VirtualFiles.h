// The keyer's own files in zor-sim and the tests: real files in the working
// directory (zor-sim's --dir), held to the same rules as the program's.
#pragma once

#include "platform/Platform.h"

namespace zor {

class VirtualFiles : public Files {
public:
    FileRead Read(const std::string& path, std::size_t headBytes, uint64_t maxSize) override;
    std::string Replace(const std::string& path, const std::string& content) override;
};

}  // namespace zor
