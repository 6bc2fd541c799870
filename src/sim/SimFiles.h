// zor-sim's files: what the keyer reads comes from its station directory
// (--dir, else the directory zor-sim runs in); what it writes never lands
// outside --dir. Without --dir, and for
// a file that lies outside DIR (ZOR.INI a link to elsewhere), a write goes to
// a scratch copy of that file instead, made at its first write from the file
// as it stood (content and permissions, so a write the file refuses is still
// refused), and the file is read from the copy from then on. The scratch
// copies go when zor-sim ends.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "platform/Platform.h"
#include "platform/os/RealFiles.h"

namespace zor {

class SimFiles : public Files {
public:
    // dir: the station directory ("" the working directory); writeInPlace:
    // --dir was given, and writes below dir land there.
    SimFiles(std::string dir, bool writeInPlace);
    ~SimFiles() override;
    SimFiles(const SimFiles&) = delete;
    SimFiles& operator=(const SimFiles&) = delete;

    FileRead Read(const std::string& path, std::size_t headBytes, uint64_t maxSize) override;
    std::string Replace(const std::string& path, const std::string& content) override;
    FileKind Status(const std::string& path) override { return files_.Status(path); }
    bool List(const std::string& dir, const std::function<bool(const std::string& name)>& each) override {
        return files_.List(dir, each);
    }
    void FindVoiceFile(const std::string& path, std::function<void(const std::string&)> found) override {
        files_.FindVoiceFile(path, std::move(found));
    }

private:
    bool InPlace(const std::string& path) const;
    std::string Scratch(const std::string& path) const;
    std::string StartCopy(const std::string& path);

    std::string dir_;
    RealFiles files_;
    std::string home_;     // the station directory, links resolved; "" when writes never land there
    std::string scratch_;  // made at the first write that needs it
    std::set<std::string> copied_;  // paths written to their scratch copy
};

}  // namespace zor
