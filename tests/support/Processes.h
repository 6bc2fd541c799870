// Child processes of the tests: X servers, X clients in the logger's part,
// sound-server tools. Each is stopped and reaped when its owner goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zor::test {

// The full path of an executable on $PATH, or "" when there is none.
std::string FindOnPath(const std::string& name);

class Process {
public:
    struct Options {
        std::vector<std::string> env;  // NAME=VALUE added to ours
        bool pipeStdin = false;        // else /dev/null
        bool pipeStdout = false;       // else /dev/null
        std::string stdoutFile;        // appended to, in place of /dev/null
        bool stderrToStdout = false;   // else /dev/null
        int inheritFd = -1;            // handed on to the child as it is
    };

    Process() = default;
    // argv[0] is a full path. On failure Running() is false and Error() says why.
    Process(const std::vector<std::string>& argv, const Options& options);
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running();
    const std::string& Error() const { return error_; }

    // Writes all of data to the child's stdin, then closes it.
    bool WriteStdinAndClose(const std::string& data);
    // One line of the child's stdout, without its newline; false at EOF or
    // when none came within timeoutMs.
    bool ReadLine(std::string& line, int timeoutMs);
    // Everything on stdout until EOF or timeoutMs.
    std::string ReadAll(int timeoutMs);
    // The exit status (as waitpid gives it), or -1 when still running after timeoutMs.
    int Wait(int timeoutMs);
    // SIGTERM, then SIGKILL if it lingers; reaps it.
    void Stop();
    // Sends a signal and leaves the child be (SIGSTOP, SIGCONT).
    void Signal(int signal);

private:
    void Close();

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string buffered_;
    std::string error_;
};

}  // namespace zor::test
