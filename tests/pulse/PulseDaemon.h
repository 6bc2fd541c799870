// A private sound server with one null sink ("zortest"), the default sink,
// for tests that need a real server without touching the desktop's own.
//
// Where PipeWire is installed (pipewire, pipewire-pulse and wireplumber on
// PATH) it is a private PipeWire on the configurations in tests/pulse/pipewire
// (no devices, no D-Bus, nothing of the machine's configuration); elsewhere a
// PulseAudio daemon started with -n (no default.pa). Both keep stream-restore's
// per-application volumes, as a desktop's server does. Either way it lives in a
// fresh temporary directory, with its own runtime directory, home and
// sockets, and this process's environment is pointed at it (PULSE_SERVER and
// friends), so libpulse in the code under test and the pactl/parec the tests
// run all talk to it and to nothing else. It runs as root too: PulseAudio
// with --system=no stays a per-user daemon (it only warns), and its socket
// takes anonymous clients, so no cookie is needed.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Processes.h"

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

    // Starts the server, waits until pactl gets an answer from it and makes
    // the null sink the default. Returns "" on success, otherwise what went
    // wrong (naming the missing tool when there is no server to start).
    std::string Start() {
        if (dir_.empty()) return "cannot create a temporary directory under /tmp";
        Stop();
        if (FindOnPath("pactl").empty()) return "pactl is not installed (Debian package pulseaudio-utils)";
        const std::string missing = Missing({"pipewire", "pipewire-pulse", "wireplumber"});
        std::string error;
        if (!FindOnPath("pipewire").empty() && missing.empty()) {
            name_ = "PipeWire";
            error = StartPipeWire();
        } else if (!FindOnPath("pulseaudio").empty()) {
            name_ = "pulseaudio";
            error = StartPulseAudio();
        } else if (!FindOnPath("pipewire").empty()) {
            return "no sound server for the tests: PipeWire is installed without " + missing +
                   " (run scripts/install-deps --test)";
        } else {
            return "no sound server for the tests: neither pipewire nor pulseaudio is installed "
                   "(run scripts/install-deps --test)";
        }
        if (error.empty()) error = MakeSinkDefault();
        if (!error.empty()) Stop();
        return error;
    }

    // Ends the server the hard way (a crash).
    void Kill() {
        for (auto& process : processes_) process.Signal(SIGKILL);
        for (auto& process : processes_) process.Wait(5000);
    }

    // Politely: SIGTERM, and SIGKILL if it lingers.
    void Stop() {
        // The pulse-protocol server first, so its clients see it go before the graph.
        for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) it->Stop();
        processes_.clear();
    }

    // SIGSTOP freezes the server as a hung one would be; SIGCONT thaws it.
    void Signal(int signal) {
        for (auto& process : processes_) process.Signal(signal);
    }

    bool Running() {
        if (processes_.empty()) return false;
        for (auto& process : processes_)
            if (!process.Running()) return false;
        return true;
    }

    const std::string& Dir() const { return dir_; }

    CommandResult Pactl(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"pactl"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunCommand(argv);
    }

    std::string Log() const {
        std::ifstream in(dir_ + "/server.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    static std::string Missing(const std::vector<std::string>& tools) {
        std::string missing;
        for (const std::string& tool : tools)
            if (FindOnPath(tool).empty()) missing += (missing.empty() ? "" : ", ") + tool;
        return missing;
    }

    // One child of the server, its output appended to server.log.
    std::string Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
        zor::test::Process::Options options;
        options.stdoutFile = dir_ + "/server.log";
        options.stderrToStdout = true;
        options.env = env;
        processes_.emplace_back(argv, options);
        if (!processes_.back().Error().empty()) return argv[0] + " cannot be started: " + processes_.back().Error();
        return "";
    }

    std::string StartPulseAudio() {
        const std::string error =
            Spawn({FindOnPath("pulseaudio"), "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
                   "--disallow-exit", "--use-pid-file=no", "--realtime=no", "--high-priority=no",
                   "--log-target=stderr", "-L", std::string("module-null-sink sink_name=") + kSink, "-L",
                   "module-stream-restore", "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_});
        return error.empty() ? Answering() : error;
    }

    // The graph first, then its session manager and the pulse protocol,
    // which both connect to the graph's socket and give up without it.
    std::string StartPipeWire() {
        const std::string config = ZOR_PIPEWIRE_CONFIG_DIR;
        // A server that was killed leaves its sockets and locks behind.
        for (const char* stale : {"/pipewire-0", "/pipewire-0.lock", "/pulse/native", "/pulse/pid"})
            ::unlink((runtime_ + stale).c_str());
        const std::vector<std::string> env = {
            "PIPEWIRE_RUNTIME_DIR=" + runtime_, "XDG_CONFIG_HOME=" + dir_ + "/home/config",
            "XDG_STATE_HOME=" + dir_ + "/home/state", "WIREPLUMBER_CONFIG_DIR=" + config};
        std::string error = Spawn({FindOnPath("pipewire"), "-c", config + "/pipewire.conf"}, env);
        if (!error.empty()) return error;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!std::filesystem::exists(runtime_ + "/pipewire-0")) {
            if (!Running()) return "pipewire exited at start:\n" + Log();
            if (std::chrono::steady_clock::now() > deadline)
                return "pipewire made no socket within 15 s:\n" + Log();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        error = Spawn({FindOnPath("wireplumber")}, env);
        if (error.empty()) error = Spawn({FindOnPath("pipewire-pulse"), "-c", config + "/pipewire-pulse.conf"}, env);
        if (error.empty()) error = Answering();
        if (error.empty()) {
            const CommandResult loaded = Pactl({"load-module", "module-null-sink", std::string("sink_name=") + kSink});
            if (loaded.status != 0) error = "pipewire-pulse does not load module-null-sink: " + loaded.output;
        }
        return error;
    }

    // Until pactl info gets an answer, or 15 s.
    std::string Answering() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!Running()) return name_ + " exited at start:\n" + Log();
            if (Pactl({"info"}).status == 0) return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return name_ + " did not answer pactl info within 15 s:\n" + Log();
    }

    // PipeWire's default sink is chosen by the session manager, which may
    // still be starting: asked again until it shows.
    std::string MakeSinkDefault() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        std::string seen;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!Running()) return name_ + " exited at start:\n" + Log();
            Pactl({"set-default-sink", kSink});
            seen = Pactl({"get-default-sink"}).output;
            if (seen.substr(0, seen.find_first_of("\r\n")) == kSink) return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return name_ + " did not make " + kSink + " the default sink within 15 s (it shows " + seen + "):\n" + Log();
    }

    std::string dir_;
    std::string runtime_;
    std::string socket_;
    std::string name_ = "the sound server";
    std::vector<zor::test::Process> processes_;  // in start order
};

}  // namespace zortest
