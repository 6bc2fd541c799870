"""A WinKeyer host on the real keyer's WINKEY line, headless.

The keyer is `zor --headless` with the line shim on COM2 (netkeyer.py). A host
written here opens WINKEY in the station directory as a logger's serial
library does (raw, non-blocking), opens the WinKeyer session (0x00 0x02),
reads the version byte, sends text and sees COM2 key it; then it closes the
line, opens it again and is answered as before. The keyer found a stale link
of a keyer that died under WINKEY and replaced it; at exit the link is gone.

With a device path the line is a serial port: a pty stands for the null-modem
cable (the test holds its far end), reached through a link as under
/dev/serial/by-id. Pulled (its far end closed, the link gone), the port is said lost once,
costs the keyer thread nothing meanwhile, and is opened again when a port
stands under the name again.
"""

import os
import select
import shutil
import signal
import tempfile
import termios
import time
import tty
import unittest

import lines
from harness import wait_until
from netkeyer import HeadlessKeyer, decode

HOST_OPEN = b"\x00\x02"
HOST_CLOSE = b"\x00\x03"
WK3_VERSION = 31


class Host:
    """A logger's end of the WinKeyer line (a path it opens, or a descriptor it has)."""

    def __init__(self, path=None, fd=None):
        self.fd = fd if fd is not None else os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)
        termios.tcflush(self.fd, termios.TCIOFLUSH)

    def write(self, data):
        os.write(self.fd, data)

    def read_byte(self, timeout=5.0):
        """The next byte the keyer sends that is not a status byte (0xC0 and up)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            for byte in os.read(self.fd, 64):
                if byte & 0xC0 != 0xC0:
                    return byte
        raise AssertionError("the keyer sent no answer")

    def close(self):
        os.close(self.fd)


def keyer_thread_cpu(pid):
    """Seconds of processor the keyer thread has used so far."""
    for tid in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{tid}/comm") as f:
            if f.read().strip() == "zor-keyer":
                with open(f"/proc/{pid}/task/{tid}/schedstat") as s:
                    return int(s.read().split()[0]) / 1e9
    raise AssertionError("no zor-keyer thread")


def cable(name):
    """A null-modem cable's stand-in: a pty whose slave is linked as name; returns its far end."""
    far, near = os.openpty()
    os.symlink(os.ttyname(near), name)
    os.close(near)
    return far


def link_target(path):
    """Where the link points; None while there is none (it is being replaced)."""
    try:
        return os.readlink(path)
    except OSError:
        return None


class WinkeyLineTest(unittest.TestCase):
    def test_a_host_keys_closes_and_opens_again(self):
        keyer = HeadlessKeyer(ini="WinKeyer=on\r\n")
        self.addCleanup(keyer.stop)
        link = os.path.join(keyer.dir, "WINKEY")
        os.symlink("/dev/pts/987654", link)  # left by a keyer that was killed
        keyer.start()
        wait_until(lambda: link_target(link) not in (None, "/dev/pts/987654"), what="the keyer's own WINKEY link")
        self.assertTrue(link_target(link).startswith("/dev/pts/"))
        wait_until(lambda: "WINKEY: the link a keyer left" in keyer.stderr_text(), what="the stale link said")

        for session in (1, 2):
            with self.subTest(session=session):
                host = Host(link)
                host.write(HOST_OPEN)
                self.assertEqual(host.read_byte(), WK3_VERSION)
                host.write(b"TEST")
                events = keyer.lines.wait_events(
                    lambda ev: len(lines.ptt_intervals(ev)) >= session and lines.ended(lines.ptt_intervals(ev)),
                    timeout=30, what="the host's text keyed")
                start, end = lines.ptt_intervals(events)[-1]
                marks = [(down, up) for down, up in lines.key_down_spans(events) if start <= down and up <= end]
                self.assertEqual(decode(marks)[0], "TEST")
                host.write(HOST_CLOSE)
                time.sleep(0.1)
                host.close()

        self.assertTrue(keyer.running(), keyer.stderr_text())
        keyer.proc.send_signal(signal.SIGTERM)
        keyer.proc.wait(10)
        self.assertFalse(os.path.lexists(link), "the WINKEY link outlived the keyer")

    def test_a_serial_port_that_goes_away_is_opened_again(self):
        work = tempfile.mkdtemp(prefix="zor-cable-")
        self.addCleanup(shutil.rmtree, work, True)
        port = os.path.join(work, "usb-serial")
        far = cable(port)
        keyer = HeadlessKeyer(ini=f"WinKeyer={port}\r\n")
        self.addCleanup(keyer.stop)
        keyer.start()
        wait_until(lambda: f"WinKeyer line: {port}" in keyer.stderr_text(), what="the serial line open")
        host = Host(fd=far)
        host.write(HOST_OPEN)
        self.assertEqual(host.read_byte(), WK3_VERSION)

        # Pulled: the adapter goes, and udev takes its by-id link with it (a
        # link left to the old /dev/pts/N would soon name another test's pty).
        host.close()
        os.unlink(port)
        wait_until(lambda: f"WinKeyer {port}: lost" in keyer.stderr_text(), what="the lost port said")
        # Looked for once a second, no busy loop: a spinning thread would use
        # all of the second, a sleeping one a few milliseconds.
        before = keyer_thread_cpu(keyer.proc.pid)
        time.sleep(2)
        self.assertLess(keyer_thread_cpu(keyer.proc.pid) - before, 0.5)
        self.assertNotIn("open again", keyer.stderr_text())

        host = Host(fd=cable(port))  # plugged in again
        wait_until(lambda: f"WinKeyer {port}: open again" in keyer.stderr_text(), what="the port found again")
        host.write(HOST_OPEN)
        self.assertEqual(host.read_byte(), WK3_VERSION)
        self.assertEqual(keyer.stderr_text().count(f"WinKeyer {port}: lost"), 1, keyer.stderr_text())
        host.close()


if __name__ == "__main__":
    unittest.main()
