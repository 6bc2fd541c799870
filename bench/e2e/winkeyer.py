"""The WinKeyer line: a host on WINKEY against the keying port, beside cwdaemon.

The keyer runs headless with its WinKeyer line on (WINKEY in the station
directory, the slave of the keyer's pseudo-terminal) and COM2 on the line
shim, which stamps every DTR and RTS write. The host is this module: it opens
WINKEY raw at 1200 baud 8N2 as a logger does, opens the WinKeyer (admin host
open, which answers the version), sets the PTT lead and tail (10 ms each) and
then, as the network rows do:
- latency: one 'E' at 24 wpm until RTS rises, 50 times; the clock starts just
  before the write of the byte;
- mark and space lengths: PARIS words at 28 and 60 wpm (speed command, then
  the text), every mark and every space inside PTT held against its ideal
  length (1 or 3 units for a mark; 1, 3 or 7 for a space, a unit 1200/wpm ms);
- key-down edges while PTT is off, over the whole run.
cwdaemon keys the same text over UDP at the same speeds for the rows beside.
"""

import errno
import os
import termios
import threading
import time
import tty

from desk import E2E_TESTS  # noqa: F401 (first: it puts tests/e2e on the path)
import network
from harness import wait_until
from netkeyer import ESC, HeadlessKeyer, Logger
from stats import median, percentile
from table import Figure

SAMPLES = 50
WORDS = network.WORDS
SPEEDS = (28, 60)
LATENCY_WPM = 24

# The host commands the rows use, as K1EL's datasheet numbers them.
ADMIN = 0x00
HOST_OPEN = 0x02
HOST_CLOSE = 0x03
SET_SPEED = 0x02
SET_PTT_LEAD_TAIL = 0x04  # lead, tail: 10 ms steps


class WkHost:
    """A logger's end of the WinKeyer line: writes commands and text, drains what comes back."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        attrs = termios.tcgetattr(self.fd)
        attrs[2] = (attrs[2] & ~(termios.CSIZE | termios.PARENB)) | termios.CS8 | termios.CSTOPB | termios.CLOCAL
        attrs[4] = attrs[5] = termios.B1200
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
        os.set_blocking(self.fd, False)
        self.received = bytearray()
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._reader = threading.Thread(target=self._read, name="wk-host", daemon=True)
        self._reader.start()

    def _read(self):
        while not self._stop.is_set():
            try:
                data = os.read(self.fd, 256)
            except BlockingIOError:
                data = b""
            except OSError as e:
                if e.errno != errno.EIO:  # EIO: the keyer's side is not open (yet)
                    raise
                data = b""
            if data:
                with self._lock:
                    self.received += data
            else:
                time.sleep(0.002)

    def write(self, data):
        """Writes bytes to the keyer; returns time.monotonic() just before."""
        t = time.monotonic()
        os.write(self.fd, bytes(data))
        return t

    def open_host(self, timeout=5.0):
        """Admin host open; the version byte the keyer answers."""
        with self._lock:
            self.received.clear()
        self.write([ADMIN, HOST_OPEN])
        wait_until(lambda: self.received, timeout=timeout, what="the WinKeyer's version after host open")
        return self.received[0]

    def close(self):
        try:
            self.write([ADMIN, HOST_CLOSE])
        except OSError:
            pass
        self._stop.set()
        self._reader.join(2)
        os.close(self.fd)


def latencies(host, shim):
    host.write([SET_SPEED, LATENCY_WPM])
    found = []
    for _ in range(SAMPLES):
        time.sleep(0.02)
        sent = host.write(b"E")
        events = shim.wait_events(lambda ev: network.ended(ev, sent), timeout=10, what="PTT on and off")
        found.append((network.rts_rises(events, sent)[0] - sent) * 1000.0)
    return found


def keyed(host, shim, wpm):
    host.write([SET_SPEED, wpm])
    sent = host.write(WORDS.encode("ascii"))
    return network.keyed_errors(shim, sent, wpm)


def length_figures(name, wpm, marks, spaces):
    return [
        Figure(f"{name} {wpm} wpm: p99 |mark error|", percentile([abs(e) for e in marks], 99), "ms", 0.1,
               note=f"{len(marks)} marks, {len(spaces)} spaces of {WORDS.strip()!r}; unit {1200 / wpm:.1f} ms; "
                    f"mean mark error {sum(marks) / len(marks):+.3f} ms"),
        Figure(f"{name} {wpm} wpm: p99 |space error|", percentile([abs(e) for e in spaces], 99), "ms", 0.1),
    ]


def measure_zor():
    name = "WinKeyer zor"
    keyer = HeadlessKeyer(ini="WinKeyer=on\r\nTXDelayOn=1\r\nTXDelayOff=1\r\n").start()
    host = None
    try:
        link = os.path.join(keyer.dir, "WINKEY")
        try:
            wait_until(lambda: os.path.exists(link), timeout=10, what="the keyer's WINKEY link")
            host = WkHost(link)
            version = host.open_host()
        except AssertionError as e:
            return [Figure(f"{name}: not measured", 0, "", digits=0, note=f"{e}; {keyer.stderr_text()[-300:]}")]
        host.write([SET_PTT_LEAD_TAIL, 1, 1])
        found = latencies(host, keyer.lines)
        figures = [
            Figure(f"{name}: host byte to PTT on, median", median(found), "ms", digits=3,
                   note=f"{SAMPLES} one-character texts at {LATENCY_WPM} wpm, PTT lead 10 ms; "
                        f"the keyer answered host open with version {version}"),
            Figure(f"{name}: host byte to PTT on, p99", percentile(found, 99), "ms", 2.0, digits=3),
        ]
        for wpm in SPEEDS:
            figures += length_figures(name, wpm, *keyed(host, keyer.lines, wpm))
        figures.append(Figure(f"{name}: key-down edges while PTT off", network.keyed_outside_ptt(keyer.lines), "", 1,
                              digits=0))
        return figures
    finally:
        if host:
            host.close()
        keyer.stop()


def measure_cwdaemon():
    name = "WinKeyer's text, cwdaemon"
    try:
        cwdaemon = network.Cwdaemon()
    except AssertionError as e:
        return [Figure(f"{name}: not measured", 0, "", digits=0, note=str(e))]
    logger = Logger(cwdaemon.port)
    try:
        logger.send(ESC + b"d1")
        figures = []
        for wpm in SPEEDS:
            figures += length_figures(name, wpm, *network.lengths(logger, cwdaemon.lines, wpm))
        return figures
    finally:
        logger.close()
        cwdaemon.stop()


def measure(desk):
    del desk  # the WinKeyer line needs no desktop: the keyer runs headless
    return measure_zor() + measure_cwdaemon()
