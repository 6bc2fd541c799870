// The platform's ports, files and sound with every opening counted: a port
// selected, a file read, written, looked at or listed, a voice file looked
// for or played. Everything is forwarded to the platform it wraps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Platform.h"

namespace zor::fuzz {

class Opened : public IoPorts, public Files, public Sound {
public:
    explicit Opened(const Platform& inner) : inner_(inner) {}
    int count = 0;
    std::string what;  // the first opening

    // Makes the wrapped platform the installed one, with files and sound
    // counted, and the ports too when `ports`.
    void Install(bool ports) {
        Platform counting = inner_;
        if (ports) counting.ports = this;
        counting.files = this;
        counting.sound = this;
        InstallPlatform(counting);
    }

    std::string Select(int mode, uint16_t base) override {
        Note("port select");
        return inner_.ports->Select(mode, base);
    }
    uint8_t In(uint16_t port) override { return inner_.ports->In(port); }
    void Out(uint16_t port, uint8_t value) override { inner_.ports->Out(port, value); }
    std::string TakeFailure() override { return inner_.ports->TakeFailure(); }
    FileRead Read(const std::string& path, std::size_t headBytes, uint64_t maxSize) override {
        Note("read " + path);
        return inner_.files->Read(path, headBytes, maxSize);
    }
    std::string Replace(const std::string& path, const std::string& content) override {
        Note("write " + path);
        return inner_.files->Replace(path, content);
    }
    FileKind Status(const std::string& path) override {
        Note("look at " + path);
        return inner_.files->Status(path);
    }
    bool List(const std::string& dir, const std::function<bool(const std::string& name)>& each) override {
        Note("list " + dir);
        return inner_.files->List(dir, each);
    }
    void FindVoiceFile(const std::string& path, std::function<void(const std::string&)> found) override {
        Note("look for " + path);
        inner_.files->FindVoiceFile(path, std::move(found));
    }
    void Play(const std::string& path) override {
        Note("play " + path);
        inner_.sound->Play(path);
    }
    void Stop() override { inner_.sound->Stop(); }
    void SetDevice(const std::string& sink) override { inner_.sound->SetDevice(sink); }
    std::string TakePlaybackFailure() override { return inner_.sound->TakePlaybackFailure(); }

private:
    void Note(const std::string& w) {
        ++count;
        if (what.empty()) what = w;
    }
    Platform inner_;
};

}  // namespace zor::fuzz
