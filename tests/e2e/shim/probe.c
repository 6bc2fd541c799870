/*
 * zor-shim-probe: drives the radio-line calls one at a time, the way the
 * keyer's port code makes them, so a test can check zor-line-shim on its own.
 *
 * Reads one command per line on standard input and answers one line on
 * standard output ("ok ..." or "err <errno name>"), flushed at once:
 *
 *   open PATH            -> ok FD      O_RDWR|O_NOCTTY|O_NONBLOCK, as a serial or ppdev port is opened
 *   close FD             -> ok
 *   raw FD               -> ok         termios: raw, CLOCAL, HUPCL, no RTS/CTS flow control
 *   mset|mbis|mbic FD N  -> ok         TIOCMSET / TIOCMBIS / TIOCMBIC with the TIOCM_* bits N
 *   mget FD              -> ok N       TIOCMGET
 *   icount FD            -> ok CTS     TIOCGICOUNT's CTS change counter
 *   winsz FD             -> ok R C     TIOCGWINSZ, which the shim leaves to the pty
 *   write FD N           -> ok         one byte N
 *   pexcl|pclaim|prelease FD      -> ok
 *   pwcontrol|pwdata FD N         -> ok
 *   prcontrol|prstatus|prdata FD  -> ok N
 *
 * Numbers are read as C literals (0x0F, 6). N is printed in decimal.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <linux/serial.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

static void fail(void) { printf("err %s\n", strerrorname_np(errno) ? strerrorname_np(errno) : "?"); }

static void done(int rc) {
    if (rc < 0)
        fail();
    else
        printf("ok\n");
}

static void done_value(int rc, long value) {
    if (rc < 0)
        fail();
    else
        printf("ok %ld\n", value);
}

int main(void) {
    char line[512];
    while (fgets(line, sizeof line, stdin)) {
        char cmd[32] = "", text[400] = "";
        int n = sscanf(line, "%31s %399s", cmd, text);
        if (n < 1) continue;
        char* rest = strchr(line, ' ');
        int fd = -1;
        long value = 0;
        if (rest) {
            char* end = NULL;
            fd = (int)strtol(rest, &end, 0);
            value = strtol(end, NULL, 0);
        }
        errno = 0;
        if (strcmp(cmd, "open") == 0) {
            int opened = open(text, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            done_value(opened, opened);
        } else if (strcmp(cmd, "close") == 0) {
            done(close(fd));
        } else if (strcmp(cmd, "raw") == 0) {
            struct termios t;
            int rc = tcgetattr(fd, &t);
            if (rc == 0) {
                cfmakeraw(&t);
                t.c_cflag |= CLOCAL | HUPCL | CREAD;
                t.c_cflag &= ~CRTSCTS;
                rc = tcsetattr(fd, TCSANOW, &t);
            }
            done(rc);
        } else if (strcmp(cmd, "mset") == 0 || strcmp(cmd, "mbis") == 0 || strcmp(cmd, "mbic") == 0) {
            int bits = (int)value;
            unsigned long request = cmd[1] == 's' ? TIOCMSET : cmd[3] == 's' ? TIOCMBIS : TIOCMBIC;
            done(ioctl(fd, request, &bits));
        } else if (strcmp(cmd, "mget") == 0) {
            int bits = 0;
            int rc = ioctl(fd, TIOCMGET, &bits);
            done_value(rc, bits);
        } else if (strcmp(cmd, "icount") == 0) {
            struct serial_icounter_struct counts;
            memset(&counts, 0xAA, sizeof counts);
            int rc = ioctl(fd, TIOCGICOUNT, &counts);
            done_value(rc, counts.cts);
        } else if (strcmp(cmd, "winsz") == 0) {
            struct winsize size;
            int rc = ioctl(fd, TIOCGWINSZ, &size);
            if (rc < 0)
                fail();
            else
                printf("ok %d %d\n", size.ws_row, size.ws_col);
        } else if (strcmp(cmd, "write") == 0) {
            unsigned char byte = (unsigned char)value;
            ssize_t written = write(fd, &byte, 1);
            done(written == 1 ? 0 : -1);
        } else if (strcmp(cmd, "pexcl") == 0) {
            done(ioctl(fd, PPEXCL));
        } else if (strcmp(cmd, "pclaim") == 0) {
            done(ioctl(fd, PPCLAIM));
        } else if (strcmp(cmd, "prelease") == 0) {
            done(ioctl(fd, PPRELEASE));
        } else if (strcmp(cmd, "pwcontrol") == 0 || strcmp(cmd, "pwdata") == 0) {
            unsigned char byte = (unsigned char)value;
            done(ioctl(fd, cmd[2] == 'c' ? PPWCONTROL : PPWDATA, &byte));
        } else if (strcmp(cmd, "prcontrol") == 0 || strcmp(cmd, "prstatus") == 0 || strcmp(cmd, "prdata") == 0) {
            unsigned char byte = 0xAA;
            unsigned long request = cmd[2] == 'c' ? PPRCONTROL : cmd[2] == 's' ? PPRSTATUS : PPRDATA;
            int rc = ioctl(fd, request, &byte);
            done_value(rc, byte);
        } else {
            printf("err unknown command %s\n", cmd);
        }
        fflush(stdout);
    }
    return 0;
}
