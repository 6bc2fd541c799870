// The program's files: RealFiles, with the voice path looked up on a thread of
// its own. A logger's "MSG\CQ.WAV" in another letter case means reading every
// name of a directory, and a directory of 100,000 names took seconds: on the
// keyer thread that held a dash down 4.49 s, and at real-time priority the
// kernel killed the keyer. Only the latest look-up matters (a new command
// supersedes the old); an older one still waiting is dropped unanswered.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/os/RealFiles.h"

class QObject;

namespace zor {

class VoiceFinder : public Files {
public:
    // On the keyer thread, with a Qt event dispatcher; answers come there.
    // Made before the thread is given real-time priority, so the look-up
    // thread stays ordinary.
    // Relative paths are taken in dir ("" for the working directory).
    explicit VoiceFinder(std::string dir = {});
    // Does not wait for a look-up under way: its thread ends after it, and
    // its answer goes nowhere.
    ~VoiceFinder() override;
    VoiceFinder(const VoiceFinder&) = delete;
    VoiceFinder& operator=(const VoiceFinder&) = delete;

    FileRead Read(const std::string& path, std::size_t headBytes, uint64_t maxSize) override {
        return files_.Read(path, headBytes, maxSize);
    }
    std::string Replace(const std::string& path, const std::string& content) override {
        return files_.Replace(path, content);
    }
    FileKind Status(const std::string& path) override { return files_.Status(path); }
    bool List(const std::string& dir, const std::function<bool(const std::string& name)>& each) override {
        return files_.List(dir, each);
    }
    void FindVoiceFile(const std::string& path, std::function<void(const std::string&)> found) override;

private:
    struct Shared;
    RealFiles files_;
    std::unique_ptr<QObject> context_;  // on the keyer thread: answers are queued to it
    std::shared_ptr<Shared> shared_;
};

}  // namespace zor
