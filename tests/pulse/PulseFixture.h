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

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zortest {

// The tool's full path on PATH, "" when it is not installed.
inline std::string FindTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

struct CommandResult {
    int status = -1;  // the exit status, -1 when it could not run or was killed
    std::string output;  // standard output and standard error together
};

// Runs a program (looked up on PATH) to its end and collects what it printed.
inline CommandResult RunCommand(const std::vector<std::string>& argv) {
    CommandResult result;
    int fds[2];
    if (::pipe(fds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        result.output = argv[0] + ": " + std::strerror(spawned);
        return result;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

    // Starts the daemon and waits until pactl gets an answer from it. Returns
    // "" on success, otherwise what went wrong (naming the missing tool).
    std::string Start() {
        if (dir_.empty()) return "cannot create a temporary directory under /tmp";
        for (const char* tool : {"pulseaudio", "pactl"})
            if (FindTool(tool).empty())
                return std::string(tool) + " is not installed (Debian packages pulseaudio, pulseaudio-utils)";
        Stop();
        const std::string log = dir_ + "/pulseaudio.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const std::vector<std::string> argv = {
            "pulseaudio", "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1", "--disallow-exit",
            "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--log-target=stderr",
            "-L", std::string("module-null-sink sink_name=") + kSink,
            "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_};
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int spawned = posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            return std::string("pulseaudio cannot be started: ") + std::strerror(spawned);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return "pulseaudio exited at start:\n" + Log();
            }
            if (Pactl({"info"}).status == 0) return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Stop();
        return "pulseaudio did not answer pactl info within 15 s:\n" + Log();
    }

    // Ends the daemon the hard way (a crash) or politely.
    void Kill(int signal = SIGKILL) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Kill(SIGKILL);
    }

    // SIGSTOP freezes the server as a hung one would be; SIGCONT thaws it.
    void Signal(int signal) {
        if (pid_ > 0) ::kill(pid_, signal);
    }

    bool Running() const { return pid_ > 0; }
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
    pid_t pid_ = -1;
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
