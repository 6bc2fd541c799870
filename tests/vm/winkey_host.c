/* A WinKeyer host on the keyer's WINKEY line, doing at open what CQRLOG's
 * serial library does (terminal settings at 1200 baud 8N2, the modem lines
 * read, DTR and RTS raised), then the WinKeyer session: host open, the
 * version byte, text. Every call is checked; each failure is one
 * line "FAIL what: why", and the exit status is the number of failures.
 *
 *   zor-vm-winkey-host PATH [TEXT]
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static int failures;

static void on_alarm(int signal) { (void)signal; }

static void check(int ok, const char* what) {
    if (ok) {
        printf("ok   %s\n", what);
    } else {
        printf("FAIL %s: %s\n", what, strerror(errno));
        ++failures;
    }
    fflush(stdout);
}

static int modem_lines(int fd) {
    int bits = 0;
    check(ioctl(fd, TIOCMGET, &bits) == 0, "TIOCMGET");
    return bits;
}

/* The next byte that is not a status byte (0xC0 and up), or -1 after timeoutMs. */
static int answer(int fd, int timeoutMs) {
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (spent >= timeoutMs) return -1;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)(timeoutMs - spent)) <= 0) continue;
        unsigned char byte;
        const ssize_t got = read(fd, &byte, 1);
        if (got == 1 && (byte & 0xC0) != 0xC0) return byte;
        if (got == 1) printf("     status 0x%02X\n", byte);
    }
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PATH [TEXT]\n", argv[0]);
        return 100;
    }
    const char* text = argc > 2 ? argv[2] : "TEST";
    const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    check(fd >= 0, "open");
    if (fd < 0) return 100;
    check(isatty(fd), "isatty (TCGETS)");
    check(ioctl(fd, TIOCEXCL) == 0, "TIOCEXCL");
    /* In exclusive mode a second open is refused, but not to root. */
    const int second = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (geteuid() == 0) {
        check(second >= 0, "a second open, as root, in exclusive mode");
    } else {
        if (second < 0 && errno == EBUSY) errno = 0;
        check(second < 0 && errno == 0, "a second open refused (EBUSY) in exclusive mode");
    }
    if (second >= 0) close(second);

    struct termios t;
    check(tcgetattr(fd, &t) == 0, "tcgetattr");
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD | CSTOPB;
    t.c_cflag &= ~(tcflag_t)(PARENB | CRTSCTS);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    check(cfsetispeed(&t, B1200) == 0 && cfsetospeed(&t, B1200) == 0, "cfsetspeed 1200");
    check(tcsetattr(fd, TCSANOW, &t) == 0, "tcsetattr 1200 8N2");
    struct termios back;
    check(tcgetattr(fd, &back) == 0, "tcgetattr again");
    errno = 0;
    check(cfgetospeed(&back) == B1200 && (back.c_cflag & CSIZE) == CS8 && (back.c_cflag & CSTOPB) &&
              !(back.c_cflag & PARENB),
          "settings read back as set");
    check(tcflush(fd, TCIOFLUSH) == 0, "tcflush (TCFLSH)");

    int dtr_rts = TIOCM_DTR | TIOCM_RTS;
    check(ioctl(fd, TIOCMBIS, &dtr_rts) == 0, "TIOCMBIS DTR RTS");
    int bits = modem_lines(fd);
    errno = 0;
    check((bits & (TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR)) ==
              (TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR),
          "DTR, RTS, CTS, DSR and CD up");
    int rts = TIOCM_RTS;
    check(ioctl(fd, TIOCMBIC, &rts) == 0, "TIOCMBIC RTS");
    bits = modem_lines(fd);
    errno = 0;
    check((bits & TIOCM_RTS) == 0 && (bits & TIOCM_DTR), "RTS down, DTR kept");
    check(ioctl(fd, TIOCMSET, &dtr_rts) == 0, "TIOCMSET DTR RTS");

    int queued = -1;
    check(ioctl(fd, TIOCOUTQ, &queued) == 0 && queued == 0, "TIOCOUTQ");
    check(ioctl(fd, TIOCINQ, &queued) == 0 && queued == 0, "TIOCINQ empty");
    struct serial_icounter_struct counts;
    check(ioctl(fd, TIOCGICOUNT, &counts) == 0, "TIOCGICOUNT");
    struct serial_struct serial;
    check(ioctl(fd, TIOCGSERIAL, &serial) == 0 && serial.baud_base > 0, "TIOCGSERIAL");
    check(tcdrain(fd) == 0, "tcdrain (TCSBRK)");
    unsigned char byte;
    errno = 0;
    check(read(fd, &byte, 1) < 0 && errno == EAGAIN, "non-blocking read of nothing: EAGAIN");

    /* Blocking from here, as hosts read and write once open. */
    check(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0, "blocking");
    /* VTIME alone: a read of nothing ends empty after it (0.2 s). */
    struct termios timed = t;
    timed.c_cc[VMIN] = 0;
    timed.c_cc[VTIME] = 2;
    check(tcsetattr(fd, TCSANOW, &timed) == 0, "tcsetattr VMIN 0 VTIME 2");
    struct timespec before, after;
    clock_gettime(CLOCK_MONOTONIC, &before);
    const ssize_t none = read(fd, &byte, 1);
    clock_gettime(CLOCK_MONOTONIC, &after);
    const long waited = (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000;
    printf("     waited %ld ms\n", waited);
    errno = 0;
    check(none == 0 && waited >= 150, "a read of nothing ends after VTIME");
    check(tcsetattr(fd, TCSANOW, &t) == 0, "tcsetattr VMIN 1 again");
    /* A blocking read that a signal interrupts ends with EINTR. */
    struct sigaction alarm_action;
    memset(&alarm_action, 0, sizeof alarm_action);
    alarm_action.sa_handler = on_alarm;
    sigaction(SIGALRM, &alarm_action, NULL);
    alarm(1);
    const ssize_t interrupted = read(fd, &byte, 1);
    check(interrupted < 0 && errno == EINTR, "a blocking read interrupted: EINTR");
    const unsigned char host_open[] = {0x00, 0x02};
    check(write(fd, host_open, sizeof host_open) == (ssize_t)sizeof host_open, "host open written");
    const int version = answer(fd, 10000);
    printf("     version %d\n", version);
    errno = 0;
    check(version == 31 || version == 23, "the keyer's version byte");
    check(write(fd, text, strlen(text)) == (ssize_t)strlen(text), "text written");
    /* Each character's echo comes once it has been sent, if the host asked
     * for echo; either way the line stays usable meanwhile. */
    check(ioctl(fd, TIOCINQ, &queued) == 0, "TIOCINQ while keying");
    /* The keyer keys the buffer on after the host has gone. */
    check(close(fd) == 0, "close");
    printf("%d failures\n", failures);
    return failures;
}
