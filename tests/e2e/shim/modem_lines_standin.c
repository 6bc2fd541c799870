/*
 * zor-modem-lines-standin: a TEST-ONLY stand-in for a serial line that has
 * modem lines, for hosts that make their system calls without the C library
 * (CQRLOG is Free Pascal: an LD_PRELOAD never sees its ioctl calls).
 *
 *   zor-modem-lines-standin PATH -- PROGRAM [ARGS...]
 *
 * Runs PROGRAM under a seccomp filter that hands every TIOCMGET, TIOCMSET,
 * TIOCMBIS and TIOCMBIC to this process. On a descriptor open on the device
 * PATH names (followed through its links at each call: the keyer's WINKEY
 * link to its pty), they are answered as a UART would answer them, from a
 * modem word kept here per process and descriptor number (fresh: DTR and RTS
 * up); on any other descriptor the kernel carries them out as usual. Every
 * answered call is written to standard error as one line:
 *
 *   standin <TIOCMGET|TIOCMSET|TIOCMBIS|TIOCMBIC> fd N word 0xWW
 *
 * It exits with PROGRAM's status once PROGRAM and everything it started
 * have ended. This is not the keyer's own line: that answers these calls
 * itself where it can (CUSE). It lets a test reach what such a host sends
 * when only a pty is to be had.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#define ARCH AUDIT_ARCH_X86_64

static int install_filter(void) {
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, TIOCMGET, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, TIOCMSET, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
    };
    struct sock_fprog prog = {.len = sizeof code / sizeof code[0], .filter = code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0) return -1;
    return (int)syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog);
}

static void send_fd(int sock, int fd) {
    char data = 0;
    struct iovec iov = {.iov_base = &data, .iov_len = 1};
    union {
        char buf[CMSG_SPACE(sizeof(int))];
        struct cmsghdr align;
    } u;
    struct msghdr msg = {.msg_iov = &iov, .msg_iovlen = 1, .msg_control = u.buf, .msg_controllen = sizeof u.buf};
    struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(cmsg), &fd, sizeof(int));
    if (sendmsg(sock, &msg, 0) < 0) _exit(127);
}

static int recv_fd(int sock) {
    char data;
    struct iovec iov = {.iov_base = &data, .iov_len = 1};
    union {
        char buf[CMSG_SPACE(sizeof(int))];
        struct cmsghdr align;
    } u;
    struct msghdr msg = {.msg_iov = &iov, .msg_iovlen = 1, .msg_control = u.buf, .msg_controllen = sizeof u.buf};
    if (recvmsg(sock, &msg, 0) <= 0) return -1;
    struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    if (!cmsg || cmsg->cmsg_type != SCM_RIGHTS) return -1;
    int fd;
    memcpy(&fd, CMSG_DATA(cmsg), sizeof(int));
    return fd;
}

/* The modem words of the descriptors seen so far. */
struct word {
    pid_t pid;
    int fd;
    int bits;
};
static struct word words[256];
static int nwords;

static int* word_of(pid_t pid, int fd) {
    for (int i = 0; i < nwords; ++i)
        if (words[i].pid == pid && words[i].fd == fd) return &words[i].bits;
    if (nwords == (int)(sizeof words / sizeof words[0])) nwords = 0;
    words[nwords] = (struct word){pid, fd, TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR};
    return &words[nwords++].bits;
}

static int on_line(const char* path, pid_t pid, int fd) {
    char link[64], target[PATH_MAX], line[PATH_MAX];
    snprintf(link, sizeof link, "/proc/%d/fd/%d", pid, fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) return 0;
    target[n] = 0;
    if (!realpath(path, line)) return 0;
    return strcmp(target, line) == 0;
}

static const char* name_of(unsigned long request) {
    switch (request) {
    case TIOCMGET: return "TIOCMGET";
    case TIOCMSET: return "TIOCMSET";
    case TIOCMBIS: return "TIOCMBIS";
    default: return "TIOCMBIC";
    }
}

static void serve(int listener, const char* path) {
    struct seccomp_notif_sizes sizes;
    if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) < 0) return;
    struct seccomp_notif* req = calloc(1, sizes.seccomp_notif > sizeof *req ? sizes.seccomp_notif : sizeof *req);
    struct seccomp_notif_resp* resp =
        calloc(1, sizes.seccomp_notif_resp > sizeof *resp ? sizes.seccomp_notif_resp : sizeof *resp);
    for (;;) {
        struct pollfd p = {.fd = listener, .events = POLLIN};
        if (poll(&p, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p.revents & (POLLHUP | POLLERR)) return; /* every filtered task has ended */
        memset(req, 0, sizes.seccomp_notif);
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, req) < 0) {
            if (errno == EINTR || errno == ENOENT) continue;
            return;
        }
        memset(resp, 0, sizes.seccomp_notif_resp);
        resp->id = req->id;
        pid_t pid = (pid_t)req->pid;
        int fd = (int)req->data.args[0];
        unsigned long request = (unsigned long)(unsigned int)req->data.args[1];
        void* arg = (void*)(uintptr_t)req->data.args[2];
        if (!on_line(path, pid, fd)) {
            resp->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        } else {
            int* bits = word_of(pid, fd);
            int value = 0;
            struct iovec local = {.iov_base = &value, .iov_len = sizeof value};
            struct iovec remote = {.iov_base = arg, .iov_len = sizeof value};
            ssize_t moved;
            if (request == TIOCMGET) {
                value = *bits;
                moved = process_vm_writev(pid, &local, 1, &remote, 1, 0);
            } else {
                moved = process_vm_readv(pid, &local, 1, &remote, 1, 0);
                if (moved == sizeof value) {
                    int lines = value & (TIOCM_DTR | TIOCM_RTS);
                    if (request == TIOCMSET) *bits = (*bits & ~(TIOCM_DTR | TIOCM_RTS)) | lines;
                    else if (request == TIOCMBIS) *bits |= lines;
                    else *bits &= ~lines;
                }
            }
            if (moved != sizeof value) {
                resp->error = -EFAULT;
            }
            fprintf(stderr, "standin %s fd %d word 0x%02x\n", name_of(request), fd, *bits);
        }
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, resp) < 0 && errno != ENOENT) return;
    }
}

int main(int argc, char** argv) {
    if (argc < 4 || strcmp(argv[2], "--") != 0) {
        fprintf(stderr, "usage: %s PATH -- PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    setvbuf(stderr, NULL, _IOLBF, 0);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) < 0) return 127;
    pid_t child = fork();
    if (child < 0) return 127;
    if (child == 0) {
        close(pair[0]);
        int listener = install_filter();
        if (listener < 0) {
            perror("standin: seccomp");
            _exit(127);
        }
        send_fd(pair[1], listener);
        close(listener);
        close(pair[1]);
        execvp(argv[3], argv + 3);
        perror("standin: exec");
        _exit(127);
    }
    close(pair[1]);
    int listener = recv_fd(pair[0]);
    close(pair[0]);
    if (listener < 0) {
        int status;
        waitpid(child, &status, 0);
        return 127;
    }
    serve(listener, argv[1]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
