// Every system call the real platform makes goes through one object, so that
// tests can stand in for a serial port, a parallel port, the clock or a
// signal without any hardware, and can make any call fail on demand.
//
// The calls keep the C library's conventions: -1 and errno on failure
// (clock_nanosleep returns its error number, as it does in libc).
#pragma once

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

namespace zor::sys {

class Sys {
public:
    virtual ~Sys() = default;

    virtual int Open(const char* path, int flags) = 0;
    // open(2) with O_CREAT in flags: mode is the new file's permission bits.
    virtual int Create(const char* path, int flags, mode_t mode) = 0;
    virtual int Close(int fd) = 0;
    virtual ssize_t Read(int fd, void* buffer, size_t size) = 0;
    // Also called from inside a signal handler: an implementation must keep
    // Write async-signal-safe.
    virtual ssize_t Write(int fd, const void* buffer, size_t size) = 0;
    // arg is the ioctl's pointer argument (null for those that take none).
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual int TcGetAttr(int fd, termios* attributes) = 0;
    virtual int TcSetAttr(int fd, int action, const termios* attributes) = 0;
    virtual int TcFlush(int fd, int queue) = 0;
    // posix_openpt(3), grantpt(3), unlockpt(3), ptsname_r(3) (its error number, as in libc).
    virtual int OpenPt(int flags) = 0;
    virtual int GrantPt(int fd) = 0;
    virtual int UnlockPt(int fd) = 0;
    virtual int PtsName(int fd, char* buffer, size_t size) = 0;
    virtual int Stat(const char* path, struct stat* status) = 0;
    virtual int Lstat(const char* path, struct stat* status) = 0;
    virtual int Fstat(int fd, struct stat* status) = 0;
    virtual int Rename(const char* from, const char* to) = 0;
    virtual int Unlink(const char* path) = 0;
    virtual ssize_t ReadLink(const char* path, char* buffer, size_t size) = 0;
    virtual int Symlink(const char* target, const char* path) = 0;
    // opendir(3), readdir(3) (null and errno unchanged at the end), closedir(3).
    virtual DIR* OpenDir(const char* path) = 0;
    virtual dirent* ReadDir(DIR* dir) = 0;
    virtual int CloseDir(DIR* dir) = 0;
    virtual int Pipe2(int fds[2], int flags) = 0;
    virtual int Socket(int domain, int type, int protocol) = 0;
    virtual int SocketPair(int domain, int type, int protocol, int fds[2]) = 0;
    virtual int Bind(int fd, const sockaddr* address, socklen_t length) = 0;
    virtual ssize_t RecvFrom(int fd, void* buffer, size_t size, int flags, sockaddr* from, socklen_t* length) = 0;
    virtual ssize_t SendTo(int fd, const void* buffer, size_t size, int flags, const sockaddr* to,
                           socklen_t length) = 0;

    virtual int InotifyInit(int flags) = 0;
    virtual int InotifyAddWatch(int fd, const char* path, uint32_t mask) = 0;
    virtual int TimerFdCreate(clockid_t clock, int flags) = 0;
    virtual int TimerFdSetTime(int fd, int flags, const itimerspec* value, itimerspec* old) = 0;
    virtual int ClockGetTime(clockid_t clock, timespec* now) = 0;
    virtual int ClockNanosleep(clockid_t clock, int flags, const timespec* request, timespec* remain) = 0;
    virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
    virtual int SetTimerSlack(unsigned long nanoseconds) = 0;
    // sched_setscheduler(2) for one thread of this process, by kernel tid.
    virtual int SetThreadScheduler(pid_t thread, int policy, int priority) = 0;
    virtual int GetRlimit(int resource, rlimit* limit) = 0;
    virtual int SetRlimit(int resource, const rlimit* limit) = 0;
    // who: RUSAGE_THREAD for the calling thread's own counts.
    virtual int GetRusage(int who, rusage* usage) = 0;

    virtual int SigAction(int signal, const struct sigaction* action, struct sigaction* old) = 0;

    // flock(2): advisory whole-file locks, held by the open file description.
    virtual int Flock(int fd, int operation) = 0;
    // fork(2). The child of a threaded process may only make
    // async-signal-safe calls, so an implementation's child side must keep
    // CloseRange, Read, Ioctl, Close and Exit safe.
    virtual pid_t Fork() = 0;
    // close_range(2) with flags 0: closes first..last.
    virtual int CloseRange(unsigned first, unsigned last) = 0;
    // _exit(2): ends the process at once, no atexit handlers.
    [[noreturn]] virtual void Exit(int status) = 0;
    virtual pid_t WaitPid(pid_t pid, int* status, int options) = 0;
};

// The operating system itself.
class RealSys : public Sys {
public:
    int Open(const char* path, int flags) override;
    int Create(const char* path, int flags, mode_t mode) override;
    int Close(int fd) override;
    ssize_t Read(int fd, void* buffer, size_t size) override;
    ssize_t Write(int fd, const void* buffer, size_t size) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;
    int TcGetAttr(int fd, termios* attributes) override;
    int TcSetAttr(int fd, int action, const termios* attributes) override;
    int TcFlush(int fd, int queue) override;
    int OpenPt(int flags) override;
    int GrantPt(int fd) override;
    int UnlockPt(int fd) override;
    int PtsName(int fd, char* buffer, size_t size) override;
    int Stat(const char* path, struct stat* status) override;
    int Lstat(const char* path, struct stat* status) override;
    int Fstat(int fd, struct stat* status) override;
    int Rename(const char* from, const char* to) override;
    int Unlink(const char* path) override;
    ssize_t ReadLink(const char* path, char* buffer, size_t size) override;
    int Symlink(const char* target, const char* path) override;
    DIR* OpenDir(const char* path) override;
    dirent* ReadDir(DIR* dir) override;
    int CloseDir(DIR* dir) override;
    int Pipe2(int fds[2], int flags) override;
    int Socket(int domain, int type, int protocol) override;
    int SocketPair(int domain, int type, int protocol, int fds[2]) override;
    int Bind(int fd, const sockaddr* address, socklen_t length) override;
    ssize_t RecvFrom(int fd, void* buffer, size_t size, int flags, sockaddr* from, socklen_t* length) override;
    ssize_t SendTo(int fd, const void* buffer, size_t size, int flags, const sockaddr* to, socklen_t length) override;
    int InotifyInit(int flags) override;
    int InotifyAddWatch(int fd, const char* path, uint32_t mask) override;
    int TimerFdCreate(clockid_t clock, int flags) override;
    int TimerFdSetTime(int fd, int flags, const itimerspec* value, itimerspec* old) override;
    int ClockGetTime(clockid_t clock, timespec* now) override;
    int ClockNanosleep(clockid_t clock, int flags, const timespec* request, timespec* remain) override;
    int Poll(pollfd* fds, nfds_t count, int timeoutMs) override;
    int SetTimerSlack(unsigned long nanoseconds) override;
    int SetThreadScheduler(pid_t thread, int policy, int priority) override;
    int GetRlimit(int resource, rlimit* limit) override;
    int SetRlimit(int resource, const rlimit* limit) override;
    int GetRusage(int who, rusage* usage) override;
    int SigAction(int signal, const struct sigaction* action, struct sigaction* old) override;
    int Flock(int fd, int operation) override;
    pid_t Fork() override;
    int CloseRange(unsigned first, unsigned last) override;
    [[noreturn]] void Exit(int status) override;
    pid_t WaitPid(pid_t pid, int* status, int options) override;
};

// The calls in force: the operating system unless a test installed its own.
Sys& Current();

// Installs a stand-in for the life of this object, then puts back the one
// before. Install it before creating the objects that use it, and let those
// go first.
class ScopedSys {
public:
    explicit ScopedSys(Sys& replacement);
    ~ScopedSys();
    ScopedSys(const ScopedSys&) = delete;
    ScopedSys& operator=(const ScopedSys&) = delete;

private:
    Sys* previous_;
};

// The error's description in English ("Permission denied"), whatever the
// locale: these texts go to the message line, whose text is 8-bit.
const char* ErrorText(int error);

}  // namespace zor::sys
