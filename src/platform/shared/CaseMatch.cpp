/*
 * Resolves paths whose letter case or separators differ from what is on disk. ResolveVoicePath
 * tries exact lookups first and walks the path only when they fail. The walk settles one component
 * at a time, listing the directory found so far.
 */
#include "platform/shared/CaseMatch.h"

namespace zor {

namespace {

// Bytes outside a-z pass unchanged whatever the locale, so accented UTF-8 letters must match
// exactly.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    }
    return true;
}

std::string Joined(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string MatchIgnoringCase(Files& files, const std::string& slashed) {
    std::string found = slashed.starts_with("/") ? "/" : "";
    std::size_t start = 0;
    // "msg/cq.wav" can grow from "" to "MSG" to "MSG/CQ.WAV"; a trailing slash yields one last
    // empty part, skipped below.
    while (start <= slashed.size()) {
        std::size_t end = slashed.find('/', start);
        if (end == std::string::npos) end = slashed.size();
        const std::string part = slashed.substr(start, end - start);
        start = end + 1;
        // Doubled slashes vanish, while dots are kept without a lookup.
        if (part.empty() || part == "." || part == "..") {
            if (!part.empty()) found = Joined(found, part);
            continue;
        }
        const std::string name = FindIgnoringCase(files, found, part);
        if (name.empty()) return {};
        found = Joined(found, name);
    }
    return found;
}

}  // namespace

std::string FindIgnoringCase(Files& files, const std::string& dir, const std::string& name) {
    // An exact name wins over case variants listed earlier, and saves the listing.
    if (files.Status(Joined(dir, name)) != FileKind::kMissing) return name;
    std::string match;
    files.List(dir.empty() ? "." : dir, [&](const std::string& entry) {
        if (!SameIgnoringCase(entry, name)) return true;
        match = entry;
        return false;
    });
    return match;
}

std::string ResolveVoicePath(Files& files, const std::string& path) {
    if (path.empty()) return {};
    if (files.Status(path) == FileKind::kRegular) return path;
    std::string slashed = path;
    for (char& c : slashed)
        if (c == '\\') c = '/';
    if (files.Status(slashed) == FileKind::kRegular) return slashed;
    const std::string matched = MatchIgnoringCase(files, slashed);
    // The walk accepts entries of any kind, so a matched directory is rejected here.
    return !matched.empty() && files.Status(matched) == FileKind::kRegular ? matched : std::string();
}

}  // namespace zor
