#include "platform/real/VoicePath.h"

#include <filesystem>
#include <system_error>


namespace zor {

namespace fs = std::filesystem;

namespace {

bool IsRegularFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    }
    return true;
}

std::string MatchIgnoringCase(const std::string& slashed) {
    fs::path found = slashed.starts_with("/") ? fs::path("/") : fs::path();
    std::size_t start = 0;
    while (start <= slashed.size()) {
        std::size_t end = slashed.find('/', start);
        if (end == std::string::npos) end = slashed.size();
        const std::string part = slashed.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == "." || part == "..") {
            if (!part.empty()) found /= part;
            continue;
        }
        std::error_code ec;
        const fs::path dir = found.empty() ? fs::path(".") : found;
        if (fs::exists(dir / part, ec)) {
            found /= part;
            continue;
        }
        bool matched = false;
        for (fs::directory_iterator it(dir, ec), last; !ec && it != last; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (SameIgnoringCase(name, part)) {
                found /= name;
                matched = true;
                break;
            }
        }
        if (!matched) return {};
    }
    return found.string();
}

}  // namespace

std::string ResolveVoicePath(const std::string& path) {
    if (path.empty()) return {};
    if (IsRegularFile(path)) return path;
    std::string slashed = path;
    for (char& c : slashed)
        if (c == '\\') c = '/';
    if (IsRegularFile(slashed)) return slashed;
    const std::string matched = MatchIgnoringCase(slashed);
    return !matched.empty() && IsRegularFile(matched) ? matched : std::string();
}

}  // namespace zor
