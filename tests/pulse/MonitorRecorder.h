// What the null sink plays, as a listener would hear it: parec on the sink's
// monitor source, mono 16-bit at 44.1 kHz, collected by a reader thread.
// The null sink runs even when nothing plays, so silence arrives as zeros and
// the sample count moves on with the clock.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PulseFixture.h"

extern char** environ;

namespace zortest {

constexpr int kRecordRate = 44100;
// 100 ms: a whole number of periods of 440 Hz and 880 Hz at 44.1 kHz.
constexpr size_t kWindow = kRecordRate / 10;

inline double Rms(const int16_t* x, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += double(x[i]) * x[i];
    return n ? std::sqrt(sum / double(n)) : 0;
}

// The share of the window's power that lies at one frequency (Goertzel):
// close to 1 for a clean tone at that frequency, close to 0 for another.
inline double ToneShare(const int16_t* x, size_t n, double frequency) {
    const double w = 2 * M_PI * frequency / kRecordRate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
        energy += double(x[i]) * x[i];
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return energy > 0 ? (2 * power / (double(n) * n)) / (energy / double(n)) : 0;
}

// Sound, with more than share of its power at the frequency.
inline bool HoldsTone(const int16_t* x, size_t n, double frequency, double share) {
    return Rms(x, n) > 1000 && ToneShare(x, n, frequency) > share;
}

inline bool IsTone(const int16_t* x, size_t n, double frequency) { return HoldsTone(x, n, frequency, 0.7); }

inline bool IsSilent(const int16_t* x, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (std::abs(int(x[i])) > 30) return false;
    return true;
}

class MonitorRecorder {
public:
    explicit MonitorRecorder(const std::string& sink = PulseDaemon::kSink) {
        if (FindOnPath("parec").empty()) {
            error_ = "parec is not installed (Debian package pulseaudio-utils)";
            return;
        }
        int fds[2];
        if (::pipe(fds) != 0) {
            error_ = "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        const std::vector<std::string> argv = {"parec", "--raw", "--format=s16le", "--rate=44100", "--channels=1",
                                               "--latency-msec=20", "--client-name=zortest-recorder",
                                               "--device=" + sink + ".monitor"};
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int spawned = posix_spawnp(&pid_, "parec", &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            ::close(fds[0]);
            pid_ = -1;
            error_ = std::string("parec cannot be started: ") + std::strerror(spawned);
            return;
        }
        reader_ = std::thread([this, fd = fds[0]] { Read(fd); });
        // Recording has begun once the first silence arrives.
        if (!WaitForCount(kWindow, std::chrono::seconds(5))) error_ = "parec recorded nothing within 5 s";
    }

    ~MonitorRecorder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (reader_.joinable()) reader_.join();
    }

    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    const std::string& Error() const { return error_; }

    size_t Count() {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }

    bool WaitForCount(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return grew_.wait_for(lock, timeout, [&] { return samples_.size() >= count || ended_; }) &&
               samples_.size() >= count;
    }

    // The start of the first 100 ms window at or after `from` that holds the
    // tone, waiting up to timeout for it to be recorded.
    std::optional<size_t> WaitForTone(double frequency, size_t from, std::chrono::milliseconds timeout) {
        return WaitForWindow(from, timeout, [&](const int16_t* x) { return IsTone(x, kWindow, frequency); });
    }

    // The start of the first 100 ms window at or after `from` that is silent.
    std::optional<size_t> WaitForSilence(size_t from, std::chrono::milliseconds timeout) {
        return WaitForWindow(from, timeout, [&](const int16_t* x) { return IsSilent(x, kWindow); });
    }

    // Whether [from, from + count) is all silence, once it has been recorded.
    bool SilentFor(size_t from, size_t count, std::chrono::milliseconds timeout) {
        if (!WaitForCount(from + count, timeout)) return false;
        std::lock_guard lock(mutex_);
        return IsSilent(samples_.data() + from, count);
    }

    // Whether any window in [from, from + count) holds the tone: as the
    // sound's main part, or with a smaller share given, as one part of a mix
    // (two tones of one level give each about half).
    bool ToneWithin(double frequency, size_t from, size_t count, std::chrono::milliseconds timeout,
                    double share = 0.7) {
        WaitForCount(from + count, timeout);
        std::lock_guard lock(mutex_);
        for (size_t pos = from; pos + kWindow <= std::min(samples_.size(), from + count); pos += kWindow / 2)
            if (HoldsTone(samples_.data() + pos, kWindow, frequency, share)) return true;
        return false;
    }

    // The start of the first 100 ms window at or after `from` louder than
    // rms (a quiet sound a tone test would take for silence).
    std::optional<size_t> WaitForLevel(double rms, size_t from, std::chrono::milliseconds timeout) {
        return WaitForWindow(from, timeout, [&](const int16_t* x) { return Rms(x, kWindow) > rms; });
    }

    // The level (RMS) of [from, from + count) once recorded; -1 if it is not in time.
    double Level(size_t from, size_t count, std::chrono::milliseconds timeout) {
        if (!WaitForCount(from + count, timeout)) return -1;
        std::lock_guard lock(mutex_);
        return Rms(samples_.data() + from, count);
    }

private:
    template <typename Test>
    std::optional<size_t> WaitForWindow(size_t from, std::chrono::milliseconds timeout, Test test) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(mutex_);
        size_t pos = from;
        for (;;) {
            for (; pos + kWindow <= samples_.size(); pos += kWindow / 4)
                if (test(samples_.data() + pos)) return pos;
            if (ended_ || grew_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
        }
    }

    void Read(int fd) {
        char buffer[8192];
        std::string carry;
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            carry.append(buffer, static_cast<size_t>(n));
            const size_t whole = carry.size() / 2;
            std::lock_guard lock(mutex_);
            const size_t old = samples_.size();
            samples_.resize(old + whole);
            std::memcpy(samples_.data() + old, carry.data(), whole * 2);
            carry.erase(0, whole * 2);
            grew_.notify_all();
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        ended_ = true;
        grew_.notify_all();
    }

    std::string error_;
    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable grew_;
    std::vector<int16_t> samples_;
    bool ended_ = false;
};

}  // namespace zortest
