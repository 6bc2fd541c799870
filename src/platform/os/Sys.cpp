#include "platform/os/Sys.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace zor::sys {

namespace {

RealSys g_real;
// Read from the signal handler too, hence atomic.
std::atomic<Sys*> g_current{&g_real};

}  // namespace

int RealSys::Open(const char* path, int flags) { return ::open(path, flags); }
int RealSys::Create(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int RealSys::Close(int fd) { return ::close(fd); }
ssize_t RealSys::Read(int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); }
ssize_t RealSys::Write(int fd, const void* buffer, size_t size) { return ::write(fd, buffer, size); }
int RealSys::Ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int RealSys::TcGetAttr(int fd, termios* attributes) { return ::tcgetattr(fd, attributes); }
int RealSys::TcSetAttr(int fd, int action, const termios* attributes) { return ::tcsetattr(fd, action, attributes); }
int RealSys::TcFlush(int fd, int queue) { return ::tcflush(fd, queue); }
int RealSys::OpenPt(int flags) { return ::posix_openpt(flags); }
int RealSys::GrantPt(int fd) { return ::grantpt(fd); }
int RealSys::UnlockPt(int fd) { return ::unlockpt(fd); }
int RealSys::PtsName(int fd, char* buffer, size_t size) { return ::ptsname_r(fd, buffer, size); }
int RealSys::Stat(const char* path, struct stat* status) { return ::stat(path, status); }
int RealSys::Lstat(const char* path, struct stat* status) { return ::lstat(path, status); }
int RealSys::Fstat(int fd, struct stat* status) { return ::fstat(fd, status); }
int RealSys::Rename(const char* from, const char* to) { return ::rename(from, to); }
int RealSys::Unlink(const char* path) { return ::unlink(path); }
ssize_t RealSys::ReadLink(const char* path, char* buffer, size_t size) { return ::readlink(path, buffer, size); }
int RealSys::Symlink(const char* target, const char* path) { return ::symlink(target, path); }
DIR* RealSys::OpenDir(const char* path) { return ::opendir(path); }
dirent* RealSys::ReadDir(DIR* dir) { return ::readdir(dir); }
int RealSys::CloseDir(DIR* dir) { return ::closedir(dir); }
int RealSys::Pipe2(int fds[2], int flags) { return ::pipe2(fds, flags); }
int RealSys::Socket(int domain, int type, int protocol) { return ::socket(domain, type, protocol); }
int RealSys::SocketPair(int domain, int type, int protocol, int fds[2]) {
    return ::socketpair(domain, type, protocol, fds);
}
int RealSys::Bind(int fd, const sockaddr* address, socklen_t length) { return ::bind(fd, address, length); }
ssize_t RealSys::RecvFrom(int fd, void* buffer, size_t size, int flags, sockaddr* from, socklen_t* length) {
    return ::recvfrom(fd, buffer, size, flags, from, length);
}
ssize_t RealSys::SendTo(int fd, const void* buffer, size_t size, int flags, const sockaddr* to, socklen_t length) {
    return ::sendto(fd, buffer, size, flags, to, length);
}
int RealSys::InotifyInit(int flags) { return ::inotify_init1(flags); }
int RealSys::InotifyAddWatch(int fd, const char* path, uint32_t mask) { return ::inotify_add_watch(fd, path, mask); }
int RealSys::TimerFdCreate(clockid_t clock, int flags) { return ::timerfd_create(clock, flags); }
int RealSys::TimerFdSetTime(int fd, int flags, const itimerspec* value, itimerspec* old) {
    return ::timerfd_settime(fd, flags, value, old);
}
int RealSys::ClockGetTime(clockid_t clock, timespec* now) { return ::clock_gettime(clock, now); }
int RealSys::ClockNanosleep(clockid_t clock, int flags, const timespec* request, timespec* remain) {
    return ::clock_nanosleep(clock, flags, request, remain);
}
int RealSys::Poll(pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }
int RealSys::SetTimerSlack(unsigned long nanoseconds) { return ::prctl(PR_SET_TIMERSLACK, nanoseconds, 0, 0, 0); }
int RealSys::SetThreadScheduler(pid_t thread, int policy, int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return ::sched_setscheduler(thread, policy, &param);
}
// glibc types the resource as an enum of its own in C++.
int RealSys::GetRlimit(int resource, rlimit* limit) { return ::getrlimit(static_cast<__rlimit_resource_t>(resource), limit); }
int RealSys::SetRlimit(int resource, const rlimit* limit) {
    return ::setrlimit(static_cast<__rlimit_resource_t>(resource), limit);
}
int RealSys::GetRusage(int who, rusage* usage) { return ::getrusage(static_cast<__rusage_who_t>(who), usage); }
int RealSys::SigAction(int signal, const struct sigaction* action, struct sigaction* old) {
    return ::sigaction(signal, action, old);
}

int RealSys::Flock(int fd, int operation) { return ::flock(fd, operation); }
pid_t RealSys::Fork() { return ::fork(); }
int RealSys::CloseRange(unsigned first, unsigned last) { return ::close_range(first, last, 0); }
void RealSys::Exit(int status) { ::_exit(status); }
pid_t RealSys::WaitPid(pid_t pid, int* status, int options) { return ::waitpid(pid, status, options); }

Sys& Current() { return *g_current.load(std::memory_order_acquire); }

ScopedSys::ScopedSys(Sys& replacement) : previous_(g_current.exchange(&replacement)) {}

ScopedSys::~ScopedSys() { g_current.store(previous_); }

const char* ErrorText(int error) {
    const char* text = ::strerrordesc_np(error);
    return text != nullptr ? text : "Unknown error";
}

}  // namespace zor::sys
