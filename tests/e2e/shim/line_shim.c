/*
 * zor-line-shim: radio lines for a keyer that runs without a radio.
 *
 * Loaded with LD_PRELOAD into the unchanged zor program. A pseudo-terminal has
 * no modem lines and a regular file is no parallel port, so this library
 * answers the modem-line and ppdev ioctls for such descriptors itself, keeps the
 * lines' state, and appends every write of a key or PTT line to a log that the
 * end-to-end tests read:
 *
 *   <CLOCK_MONOTONIC ns> serial dtr D rts R     TIOCMSET, or TIOCMBIS/TIOCMBIC touching DTR or RTS
 *   <CLOCK_MONOTONIC ns> control 0xVV           PPWCONTROL (or PPFCONTROL: the resulting byte)
 *   <CLOCK_MONOTONIC ns> data 0xVV              PPWDATA
 *
 * Every write is logged, also one that leaves the lines as they were: a test
 * sees that the keyer dropped both lines at start-up even though nothing moved.
 *
 * Inputs come from a control file the test rewrites (by rename, so a read sees
 * the old or the new text, never half of it): "<cts changes wanted> <error 0|1>".
 * On every TIOCMGET and TIOCGICOUNT a serial descriptor compares the first
 * number with what it has delivered and, when it grew, counts the new CTS
 * changes and toggles CTS once for each. The second number drives bit 3 (0x08)
 * of the parallel status register, read by PPRSTATUS.
 *
 * Environment:
 *   ZOR_SHIM_LOG      the log file (appended to; no log without it; every process
 *                     of the keyer, its forked children included, writes to it)
 *   ZOR_SHIM_CONTROL  the control file (absent or unreadable: "0 0")
 *   ZOR_SHIM_PARPORT  the regular file that stands for the parallel port
 *
 * Serial descriptors are those on a pseudo-terminal slave (character device,
 * major 136..143, what /dev/pts/N is). Only the modem-line ioctls are answered
 * here; everything else, termios included, reaches the pty as usual. A pty
 * whose master side has closed (the adapter pulled out) fails them with EIO,
 * as a USB-serial driver does for a device that has gone.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#define PTY_SLAVE_MAJOR_FIRST 136
#define PTY_SLAVE_MAJOR_LAST 143
#define MAX_PORTS 32

/* The parallel control bits a PC port reads back (strobe, auto-feed, init,
 * select-in); bits 4 and 5 steer the interrupt and the data direction and
 * read as 0 through ppdev. */
#define PARPORT_CONTROL_READ_MASK 0x0F
#define PARPORT_STATUS_ERROR 0x08

enum kind { KIND_NONE, KIND_SERIAL, KIND_PARALLEL };

struct port {
    int fd; /* -1: slot free */
    enum kind kind;
    dev_t dev;
    ino_t ino;
    dev_t rdev;
    /* serial */
    int modem;        /* TIOCM_* bits */
    long cts_seen;    /* CTS changes of the control file already delivered */
    int cts_count;    /* the kernel-style change counter */
    /* parallel */
    int claimed;
    unsigned char control;
    unsigned char data;
};

typedef int (*ioctl_fn)(int, unsigned long, ...);
typedef int (*close_fn)(int);

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_once_t g_once = PTHREAD_ONCE_INIT;
static ioctl_fn g_real_ioctl;
static close_fn g_real_close;
static int g_log_fd = -1;
static const char* g_log_path;
static dev_t g_log_dev;
static ino_t g_log_ino;
static const char* g_control_path;
static int g_have_parport;
static dev_t g_parport_dev;
static ino_t g_parport_ino;
static struct port g_ports[MAX_PORTS];

static void init_once(void) {
    g_real_ioctl = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    g_real_close = (close_fn)dlsym(RTLD_NEXT, "close");
    for (int i = 0; i < MAX_PORTS; ++i) g_ports[i].fd = -1;
    const char* log = getenv("ZOR_SHIM_LOG");
    if (log && *log) {
        g_log_path = strdup(log);
        g_log_fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        struct stat st;
        if (g_log_fd >= 0 && fstat(g_log_fd, &st) == 0) {
            g_log_dev = st.st_dev;
            g_log_ino = st.st_ino;
        }
    }
    const char* control = getenv("ZOR_SHIM_CONTROL");
    if (control && *control) g_control_path = strdup(control);
    const char* parport = getenv("ZOR_SHIM_PARPORT");
    struct stat st;
    if (parport && *parport && stat(parport, &st) == 0) {
        g_have_parport = 1;
        g_parport_dev = st.st_dev;
        g_parport_ino = st.st_ino;
    }
}

__attribute__((constructor)) static void shim_load(void) { pthread_once(&g_once, init_once); }

static long long now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

/* A forked child that closed its inherited descriptors (the keyer's parallel
 * port guard) logs on a descriptor of its own. */
static int log_fd(void) {
    if (!g_log_path) return -1;
    struct stat st;
    if (g_log_fd >= 0 && fstat(g_log_fd, &st) == 0 && st.st_dev == g_log_dev && st.st_ino == g_log_ino)
        return g_log_fd;
    g_log_fd = open(g_log_path, O_WRONLY | O_APPEND | O_CLOEXEC);
    return g_log_fd;
}

static void log_line(const char* text) {
    if (log_fd() < 0) return;
    char line[96];
    int n = snprintf(line, sizeof line, "%lld %s\n", now_ns(), text);
    if (n > 0 && (size_t)n < sizeof line) {
        ssize_t ignored = write(g_log_fd, line, (size_t)n);
        (void)ignored;
    }
}

/* The control file's two numbers; missing ones read as 0. */
static void read_control(long* cts_changes, int* error_on) {
    *cts_changes = 0;
    *error_on = 0;
    if (!g_control_path) return;
    int fd = open(g_control_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char text[64];
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    g_real_close(fd);
    if (n <= 0) return;
    text[n] = '\0';
    char* end = NULL;
    long cts = strtol(text, &end, 10);
    if (end == text) return;
    *cts_changes = cts;
    char* end2 = NULL;
    long error = strtol(end, &end2, 10);
    if (end2 != end) *error_on = error != 0;
}

static enum kind kind_of(const struct stat* st) {
    if (S_ISCHR(st->st_mode) && major(st->st_rdev) >= PTY_SLAVE_MAJOR_FIRST &&
        major(st->st_rdev) <= PTY_SLAVE_MAJOR_LAST)
        return KIND_SERIAL;
    if (g_have_parport && S_ISREG(st->st_mode) && st->st_dev == g_parport_dev && st->st_ino == g_parport_ino)
        return KIND_PARALLEL;
    return KIND_NONE;
}

/* The state behind fd, made fresh for a descriptor not seen before or one
 * that now names another file (closed behind our back and reused). Caller
 * holds g_lock. */
static struct port* port_for(int fd, const struct stat* st, enum kind kind) {
    struct port* free_slot = NULL;
    for (int i = 0; i < MAX_PORTS; ++i) {
        struct port* p = &g_ports[i];
        if (__atomic_load_n(&p->fd, __ATOMIC_SEQ_CST) == fd) {
            if (p->kind == kind && p->dev == st->st_dev && p->ino == st->st_ino && p->rdev == st->st_rdev)
                return p;
            free_slot = p;
            break;
        }
        if (__atomic_load_n(&p->fd, __ATOMIC_SEQ_CST) < 0 && !free_slot) free_slot = p;
    }
    if (!free_slot) return NULL;
    struct port* p = free_slot;
    __atomic_store_n(&p->fd, -1, __ATOMIC_SEQ_CST);
    int slot_fd = fd;
    memset(p, 0, sizeof *p);
    p->fd = -1;
    p->kind = kind;
    p->dev = st->st_dev;
    p->ino = st->st_ino;
    p->rdev = st->st_rdev;
    if (kind == KIND_SERIAL) {
        /* A UART's driver raises DTR and RTS when the port is opened; the
         * keyer has to drop them itself. */
        p->modem = TIOCM_DTR | TIOCM_RTS;
        int error_on;
        read_control(&p->cts_seen, &error_on); /* changes asked for before this open are not ours */
    }
    __atomic_store_n(&p->fd, slot_fd, __ATOMIC_SEQ_CST);
    return p;
}

static void serial_poll_cts(struct port* p) {
    long wanted;
    int error_on;
    read_control(&wanted, &error_on);
    if (wanted <= p->cts_seen) return;
    long changes = wanted - p->cts_seen;
    p->cts_seen = wanted;
    p->cts_count += (int)changes;
    if (changes & 1) p->modem ^= TIOCM_CTS;
}

static void serial_log(const struct port* p) {
    char text[48];
    snprintf(text, sizeof text, "serial dtr %d rts %d", (p->modem & TIOCM_DTR) ? 1 : 0,
             (p->modem & TIOCM_RTS) ? 1 : 0);
    log_line(text);
}

static void byte_log(const char* what, unsigned value) {
    char text[32];
    snprintf(text, sizeof text, "%s 0x%02X", what, value & 0xFF);
    log_line(text);
}

#define OUTPUT_LINES (TIOCM_DTR | TIOCM_RTS)

static int pty_hung_up(int fd) {
    struct pollfd hang = {fd, 0, 0};
    return poll(&hang, 1, 0) == 1 && (hang.revents & POLLHUP) != 0;
}

/* Returns 1 when handled (result in *rc), 0 to pass the call on. */
static int serial_ioctl(int fd, struct port* p, unsigned long request, void* arg, int* rc) {
    switch (request) {
        case TIOCMGET:
        case TIOCMSET:
        case TIOCMBIS:
        case TIOCMBIC:
        case TIOCGICOUNT:
            if (pty_hung_up(fd)) {
                errno = EIO;
                *rc = -1;
                return 1;
            }
            break;
        default:
            break;
    }
    switch (request) {
        case TIOCMGET:
            if (!arg) break;
            serial_poll_cts(p);
            *(int*)arg = p->modem;
            *rc = 0;
            return 1;
        case TIOCMSET:
        case TIOCMBIS:
        case TIOCMBIC: {
            if (!arg) break;
            int bits = *(const int*)arg & OUTPUT_LINES;
            if (request == TIOCMSET)
                p->modem = (p->modem & ~OUTPUT_LINES) | bits;
            else if (request == TIOCMBIS)
                p->modem |= bits;
            else
                p->modem &= ~bits;
            if (request == TIOCMSET || bits) serial_log(p);
            *rc = 0;
            return 1;
        }
        case TIOCGICOUNT: {
            if (!arg) break;
            serial_poll_cts(p);
            struct serial_icounter_struct* counts = arg;
            memset(counts, 0, sizeof *counts);
            counts->cts = p->cts_count;
            *rc = 0;
            return 1;
        }
        default:
            return 0;
    }
    errno = EFAULT;
    *rc = -1;
    return 1;
}

/* ppdev as the kernel answers it: the port must be claimed for register
 * access, and PPEXCL only counts before the claim. */
static int parallel_ioctl(struct port* p, unsigned long request, void* arg, int* rc) {
    if (_IOC_TYPE(request) != PP_IOCTL) return 0;
    *rc = 0;
    switch (request) {
        case PPEXCL:
            if (p->claimed) goto invalid;
            return 1;
        case PPCLAIM:
            if (p->claimed) goto invalid;
            p->claimed = 1;
            return 1;
        case PPRELEASE:
            if (!p->claimed) goto invalid;
            p->claimed = 0;
            return 1;
        case PPYIELD:
            if (!p->claimed) goto invalid;
            return 1;
        default:
            break;
    }
    if (!p->claimed) goto invalid;
    if (!arg) {
        errno = EFAULT;
        *rc = -1;
        return 1;
    }
    switch (request) {
        case PPWCONTROL:
            p->control = *(const unsigned char*)arg & PARPORT_CONTROL_READ_MASK;
            byte_log("control", *(const unsigned char*)arg);
            return 1;
        case PPFCONTROL: {
            const struct ppdev_frob_struct* frob = arg;
            p->control = (unsigned char)(((p->control & ~frob->mask) | (frob->val & frob->mask)) &
                                         PARPORT_CONTROL_READ_MASK);
            byte_log("control", p->control);
            return 1;
        }
        case PPRCONTROL:
            *(unsigned char*)arg = p->control & PARPORT_CONTROL_READ_MASK;
            return 1;
        case PPWDATA:
            p->data = *(const unsigned char*)arg;
            byte_log("data", p->data);
            return 1;
        case PPRDATA:
            *(unsigned char*)arg = p->data;
            return 1;
        case PPRSTATUS: {
            long cts;
            int error_on;
            read_control(&cts, &error_on);
            *(unsigned char*)arg = error_on ? PARPORT_STATUS_ERROR : 0;
            return 1;
        }
        default:
            /* Modes, phases, flags: accepted; what they read is zero. */
            if ((_IOC_DIR(request) & _IOC_READ) && _IOC_SIZE(request) > 0) memset(arg, 0, _IOC_SIZE(request));
            return 1;
    }
invalid:
    errno = EINVAL;
    *rc = -1;
    return 1;
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    pthread_once(&g_once, init_once);

    struct stat st;
    enum kind kind = KIND_NONE;
    int saved = errno;
    if (fstat(fd, &st) == 0) kind = kind_of(&st);
    errno = saved;
    if (kind != KIND_NONE) {
        int rc = 0, handled = 0;
        pthread_mutex_lock(&g_lock);
        struct port* p = port_for(fd, &st, kind);
        if (p) handled = kind == KIND_SERIAL ? serial_ioctl(fd, p, request, arg, &rc) : parallel_ioctl(p, request, arg, &rc);
        pthread_mutex_unlock(&g_lock);
        if (handled) return rc;
    }
    return g_real_ioctl(fd, request, arg);
}

/* A closed descriptor's lines go with it; the next open starts afresh.
 * Lock-free, since a child after fork or a signal handler may close while
 * another thread held the lock. */
int close(int fd) {
    pthread_once(&g_once, init_once);
    for (int i = 0; i < MAX_PORTS; ++i) {
        int expected = fd;
        __atomic_compare_exchange_n(&g_ports[i].fd, &expected, -1, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    }
    return g_real_close(fd);
}
