/*
 * Starts a child process with fork and execve, connects its standard streams to pipes, a file or
 * /dev/null, and sees that it is reaped. The constructor leaves the parent with a pid and up to
 * two pipe ends; reads collect in one buffer that line-wise and whole reads share. Wait is the one
 * place that reaps: it clears the pid and closes the pipes, and Running, Stop, the destructor and
 * move assignment all go through it. A pid of -1 therefore means there is no child to signal or
 * wait for.
 */
#include "Processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace zor::test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait forever".
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The <= lets an empty last entry count: "a:" has size 2, so start = 2 still runs once and
    // yields ".". An empty entry means the current directory.
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = end > start ? dirs.substr(start, end - start) : std::string(".");
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

Process::Process(const std::vector<std::string>& argv, const Options& options) {
    // Everything the child needs is made before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // The comparison includes the '=', so "A=1" replaces "A=0" but not "AB=0". Each extra
        // needs its '=': without one, zero characters are compared and every inherited entry
        // matches.
        for (const std::string& extra : options.env)
            if (entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0) replaced = true;
        if (!replaced) envStrings.push_back(entry);
    }
    envStrings.insert(envStrings.end(), options.env.begin(), options.env.end());
    // These pointers refer into envStrings, which must not grow or change from here to execve.
    std::vector<char*> envp;
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);

    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // O_CLOEXEC keeps the raw pipe ends out of the executed program; the dup2 copies lack the flag
    // and survive. A leftover write end of its own stdin would keep the child from ever seeing
    // EOF.
    if ((options.pipeStdin && pipe2(in, O_CLOEXEC) != 0) || (options.pipeStdout && pipe2(out, O_CLOEXEC) != 0)) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        return;
    }
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        int stdoutFd = options.pipeStdout ? out[1] : devNull;
        if (!options.pipeStdout && !options.stdoutFile.empty()) {
            stdoutFd = open(options.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (stdoutFd < 0) _exit(127);
        }
        dup2(options.pipeStdin ? in[0] : devNull, 0);
        dup2(stdoutFd, 1);
        // Comes after descriptor 1 is in place, since stderr may be a copy of it.
        dup2(options.stderrToStdout ? 1 : devNull, 2);
        // Clears close-on-exec in the child alone; the parent's descriptor keeps its flag.
        if (options.inheritFd >= 0) fcntl(options.inheritFd, F_SETFD, 0);
        // The tests ignore SIGPIPE; the child gets the default back.
        signal(SIGPIPE, SIG_DFL);
        execve(argp[0], argp.data(), envp.data());
        // A failed exec shows only as exit code 127, which Wait returns as 32512 (127 << 8);
        // error_ stays empty.
        _exit(127);
    }
    pid_ = pid;
    if (options.pipeStdin) {
        close(in[0]);
        stdin_ = in[1];
    }
    if (options.pipeStdout) {
        // While the parent held this write end, its reads would never reach EOF.
        close(out[1]);
        stdout_ = out[0];
    }
}

Process::~Process() { Stop(); }

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_(std::exchange(other.stdin_, -1)),
      stdout_(std::exchange(other.stdout_, -1)),
      buffered_(std::move(other.buffered_)),
      error_(std::move(other.error_)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        Stop();
        pid_ = std::exchange(other.pid_, -1);
        stdin_ = std::exchange(other.stdin_, -1);
        stdout_ = std::exchange(other.stdout_, -1);
        buffered_ = std::move(other.buffered_);
        error_ = std::move(other.error_);
    }
    return *this;
}

// Wait(0) polls once. If the child has ended, this drops its status and closes the pipes, so
// collect both beforehand.
bool Process::Running() {
    if (pid_ > 0) Wait(0);
    return pid_ > 0;
}

bool Process::WriteStdinAndClose(const std::string& data) {
    if (stdin_ < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (done < data.size()) {
        const ssize_t n = write(stdin_, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A child that closed its stdin shows up here as EPIPE only while SIGPIPE is ignored.
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    close(stdin_);
    stdin_ = -1;
    return ok;
}

bool Process::ReadLine(std::string& line, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // The buffer is searched before the pipe, so lines already read are still delivered after
        // Close. An unfinished last line stays buffered for ReadAll.
        const std::size_t newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return true;
        }
        if (stdout_ < 0) return false;
        pollfd p{stdout_, POLLIN, 0};
        if (poll(&p, 1, MsLeft(deadline)) <= 0) return false;
        char chunk[4096];
        const ssize_t n = read(stdout_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string Process::ReadAll(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (stdout_ >= 0) {
        pollfd p{stdout_, POLLIN, 0};
        if (poll(&p, 1, MsLeft(deadline)) <= 0) break;
        char chunk[4096];
        const ssize_t n = read(stdout_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
    return std::exchange(buffered_, std::string());
}

int Process::Wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Once reaped, the pid may be reused, and a later kill could hit a stranger.
            pid_ = -1;
            Close();
            return status;
        }
        if (r < 0 && errno != EINTR) {
            pid_ = -1;
            Close();
            return -1;
        }
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Process::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Wait also gives -1 when waitpid fails, but then pid_ is cleared; only a child still
        // there gets SIGKILL.
        if (Wait(5000) == -1 && pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait(5000);
        }
    }
    Close();
}

void Process::Signal(int signal) {
    // The guard matters: kill(-1, ...) signals every process the user may signal.
    if (pid_ > 0) kill(pid_, signal);
}

void Process::Close() {
    if (stdin_ >= 0) close(std::exchange(stdin_, -1));
    if (stdout_ >= 0) close(std::exchange(stdout_, -1));
}

}  // namespace zor::test
