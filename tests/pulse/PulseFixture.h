// A private PulseAudio daemon with one null sink ("zortest"), for tests that
// need a real sound server without touching the desktop's own.
//
// The daemon lives in a fresh temporary directory, with its own runtime
// directory, home and socket, and this process's environment is pointed at it
// (PULSE_SERVER and friends), so libpulse in the code under test and the
// pactl/parec the tests run all talk to it and to nothing else. It runs as
// root too: --system=no keeps it a per-user daemon (it only warns), and the
// socket takes anonymous clients, so no cookie is needed.
//
// Use PulseSuite as the fixture: one daemon per test suite, every test fails
// naming the missing tool (pulseaudio, pactl) when it cannot be started.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Processes.h"
#include "platform/real/PulseAudio.h"

namespace zortest {

using zor::test::FindOnPath;

struct CommandResult {
    int status = -1;  // the exit status, -1 when it could not run or was killed
    std::string output;  // standard output and standard error together
};

// Runs a program (looked up on PATH) to its end and collects what it printed.
// pactl answers at once or fails; one that hangs is killed after a minute.
inline CommandResult RunCommand(const std::vector<std::string>& argv) {
    CommandResult result;
    std::vector<std::string> args = argv;
    args[0] = FindOnPath(argv[0]);
    if (args[0].empty()) {
        result.output = argv[0] + ": not found on PATH";
        return result;
    }
    zor::test::Process::Options options;
    options.pipeStdout = true;
    options.stderrToStdout = true;
    zor::test::Process process(args, options);
    if (!process.Error().empty()) {
        result.output = argv[0] + ": " + process.Error();
        return result;
    }
    result.output = process.ReadAll(60000);
    const int status = process.Wait(5000);
    result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Polls Get until it shows the pair (each channel within one step), for a
// generous while: the server's change event has to come round first. The
// tolerance is what decides whether a change, or a reconnect, has been seen.
inline ::testing::AssertionResult GetBecomes(zor::PulseAudio& pulse, uint32_t pair,
                                             std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    uint32_t seen = 0;
    for (;;) {
        seen = pulse.Get();
        const long dl = long(seen & 0xFFFF) - long(pair & 0xFFFF);
        const long dr = long(seen >> 16) - long(pair >> 16);
        if (std::abs(dl) <= 1 && std::abs(dr) <= 1) return ::testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    char text[64];
    std::snprintf(text, sizeof text, "Get() shows 0x%08X, not 0x%08X", seen, pair);
    return ::testing::AssertionFailure() << text;
}

class PulseDaemon {
public:
    static constexpr const char* kSink = "zortest";

    PulseDaemon() {
        char pattern[] = "/tmp/zor-pulse-XXXXXX";
        if (::mkdtemp(pattern)) dir_ = pattern;
        runtime_ = dir_ + "/run";
        socket_ = runtime_ + "/pulse/native";
        std::filesystem::create_directories(runtime_ + "/pulse");
        std::filesystem::create_directories(dir_ + "/home");
        ::chmod(runtime_.c_str(), 0700);
        std::ofstream(dir_ + "/client.conf") << "autospawn = no\n";
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        ::setenv("HOME", (dir_ + "/home").c_str(), 1);
        ::setenv("PULSE_RUNTIME_PATH", (runtime_ + "/pulse").c_str(), 1);
        ::setenv("PULSE_STATE_PATH", (dir_ + "/home/state").c_str(), 1);
        ::setenv("PULSE_CLIENTCONFIG", (dir_ + "/client.conf").c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    }

    ~PulseDaemon() {
        Stop();
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }

    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    // Starts the daemon and waits until pactl gets an answer from it. Returns
    // "" on success, otherwise what went wrong (naming the missing tool).
    std::string Start() {
        if (dir_.empty()) return "cannot create a temporary directory under /tmp";
        for (const char* tool : {"pulseaudio", "pactl"})
            if (FindOnPath(tool).empty())
                return std::string(tool) + " is not installed (Debian packages pulseaudio, pulseaudio-utils)";
        Stop();
        const std::vector<std::string> argv = {
            FindOnPath("pulseaudio"), "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1", "--disallow-exit",
            "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--log-target=stderr",
            "-L", std::string("module-null-sink sink_name=") + kSink,
            "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_};
        zor::test::Process::Options options;
        options.stdoutFile = dir_ + "/pulseaudio.log";
        options.stderrToStdout = true;
        process_ = zor::test::Process(argv, options);
        if (!process_.Error().empty()) return "pulseaudio cannot be started: " + process_.Error();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!process_.Running()) return "pulseaudio exited at start:\n" + Log();
            if (Pactl({"info"}).status == 0) return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Stop();
        return "pulseaudio did not answer pactl info within 15 s:\n" + Log();
    }

    // Ends the daemon the hard way (a crash).
    void Kill() {
        process_.Signal(SIGKILL);
        process_.Wait(5000);
    }

    // Politely: SIGTERM, and SIGKILL if it lingers.
    void Stop() { process_.Stop(); }

    // SIGSTOP freezes the server as a hung one would be; SIGCONT thaws it.
    void Signal(int signal) { process_.Signal(signal); }

    bool Running() { return process_.Running(); }
    const std::string& Dir() const { return dir_; }

    CommandResult Pactl(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"pactl"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunCommand(argv);
    }

    std::string Log() const {
        std::ifstream in(dir_ + "/pulseaudio.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string dir_;
    std::string runtime_;
    std::string socket_;
    zor::test::Process process_;
};

// One daemon for all the tests of a suite that derives from this.
class PulseSuite : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        daemon_ = std::make_unique<PulseDaemon>();
        startError_ = daemon_->Start();
    }
    static void TearDownTestSuite() { daemon_.reset(); }

    static PulseDaemon& Daemon() { return *daemon_; }

protected:
    void SetUp() override {
        ASSERT_TRUE(startError_.empty()) << startError_;
        // A test that killed the daemon and failed before restarting it must
        // not take the rest of the suite with it.
        if (!daemon_->Running()) {
            const std::string error = daemon_->Start();
            ASSERT_TRUE(error.empty()) << error;
        }
    }

    // pactl, expected to succeed.
    static std::string Pactl(const std::vector<std::string>& args) {
        const CommandResult result = daemon_->Pactl(args);
        EXPECT_EQ(result.status, 0) << "pactl failed: " << result.output;
        return result.output;
    }

private:
    static inline std::unique_ptr<PulseDaemon> daemon_;
    static inline std::string startError_;
};

}  // namespace zortest
