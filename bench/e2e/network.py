"""Network keying: the keyer beside Debian's cwdaemon, each keying a pty through the line shim.

Both get the same requests on a loopback UDP port of their own (never 6789):
- latency: a one-character text until RTS rises, 50 times, the lead at 1 ms
  (ESC d1) so both raise PTT; the clock starts just before sendto;
- mark and space lengths: PARIS words at 30 and 60 wpm, every mark and every
  space inside PTT held against its ideal length (1 or 3 units for a mark; 1,
  3 or 7 for a space, a unit 1200/wpm ms);
- key-down edges while PTT is off, over the whole run.
cwdaemon runs as `cwdaemon -n -x n -d pts/N` under the shim, as a station would
run it on /dev/ttyS0. It is never sent ESC 0: Debian's 0.10.2 keys nothing at
all after that reset, which TLF sends at its start.
"""

import os
import shutil
import subprocess
import tempfile
import time

from desk import E2E_TESTS  # noqa: F401 (first: it puts tests/e2e on the path)
import lines
import netkeyer
from harness import read_log, terminate, wait_until
from netkeyer import ESC, HeadlessKeyer, Logger
from stats import median, percentile
from table import Figure

SAMPLES = 50
WORDS = "PARIS " * 8
SPEEDS = (30, 60)


class Cwdaemon:
    """Debian's cwdaemon on a pty of the shim's, in the foreground."""

    def __init__(self):
        path = shutil.which("cwdaemon") or ("/usr/sbin/cwdaemon" if os.access("/usr/sbin/cwdaemon", os.X_OK)
                                            else None)
        if path is None:
            raise AssertionError("cwdaemon not found (Debian package cwdaemon: scripts/install-deps --dev)")
        self.port = netkeyer.free_udp_port()
        self.dir = tempfile.mkdtemp(prefix="zor-cwdaemon-")
        self.lines = lines.ShimLines(self.dir).attach_com()
        device = os.ttyname(self.lines.slave)[len("/dev/"):]
        self.out = open(os.path.join(self.dir, "cwdaemon.out"), "w+")
        self.proc = subprocess.Popen([path, "-n", "-x", "n", "-p", str(self.port), "-d", device],
                                     env=dict(os.environ, **self.lines.env), stdout=self.out,
                                     stderr=subprocess.STDOUT)
        wait_until(lambda: self.proc.poll() is not None or netkeyer.udp_port_bound(self.port), timeout=10,
                   what="cwdaemon listening")
        if self.proc.poll() is not None:
            raise AssertionError(f"cwdaemon ended: {read_log(self.out)[-500:]}")

    def stop(self):
        terminate(self.proc)
        self.out.close()
        self.lines.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def rts_rises(events, after):
    return [e.t for e in events if isinstance(e, lines.SerialEvent) and e.t >= after and e.rts == 1]


def ended(events, after):
    spans = lines.ptt_intervals([e for e in events if e.t >= after])
    return spans and spans[-1][1] is not None and spans


def latencies(logger, shim):
    logger.send(ESC + b"d1")
    logger.send(ESC + b"240")
    found = []
    for _ in range(SAMPLES):
        time.sleep(0.02)
        sent = logger.send("E")
        events = shim.wait_events(lambda ev: ended(ev, sent), timeout=10, what="PTT on and off")
        found.append((rts_rises(events, sent)[0] - sent) * 1000.0)
    return found


def lengths(logger, shim, wpm, word_spaces=True):
    """(mark errors, space errors) in ms against the ideal; word_spaces False
    leaves the 7-unit spaces out (cwdaemon keys them 3 units long)."""
    logger.send(ESC + b"2" + str(wpm).encode())
    sent = logger.send(WORDS)
    return keyed_errors(shim, sent, wpm, word_spaces=word_spaces)


def keyed_errors(shim, sent, wpm, text=WORDS, word_spaces=True):
    """(mark errors, space errors) in ms of the text keyed from `sent` on, at wpm, against the ideal."""
    unit = 1.2 / wpm
    events = shim.wait_events(lambda ev: ended(ev, sent), timeout=len(text) * 14 * unit + 10,
                              what=f"the words at {wpm} wpm")
    marks = lines.key_down_spans([e for e in events if e.t >= sent])
    decoded, _ = netkeyer.decode(marks)
    if decoded != text.strip():
        raise AssertionError(f"{wpm} wpm: the line decodes to {decoded!r}")
    mark_errors = []
    for down, up in marks:
        ideal = 1 if up - down < 2 * unit else 3
        mark_errors.append((up - down - ideal * unit) * 1000.0)
    space_errors = []
    for (_, up), (down, _) in zip(marks, marks[1:]):
        space = down - up
        ideal = 1 if space < 2 * unit else 3 if space < 5 * unit else 7
        if ideal == 7 and not word_spaces:
            continue
        space_errors.append((space - ideal * unit) * 1000.0)
    return mark_errors, space_errors


def keyed_outside_ptt(shim):
    events = shim.serial_events()
    return sum(1 for before, e in zip(events, events[1:]) if e.dtr == 1 and e.rts == 0 and before.dtr == 0)


def measure_one(name, logger, shim):
    figures = []
    found = latencies(logger, shim)
    figures += [
        Figure(f"network {name}: datagram to PTT on, median", median(found), "ms", digits=3,
               note=f"{SAMPLES} one-character texts, lead 1 ms (ESC d1)"),
        Figure(f"network {name}: datagram to PTT on, p99", percentile(found, 99), "ms", 2.0, digits=3),
    ]
    for wpm in SPEEDS:
        marks, spaces = lengths(logger, shim, wpm)
        figures += [
            Figure(f"network {name} {wpm} wpm: p99 |mark error|", percentile([abs(e) for e in marks], 99), "ms",
                   0.1, note=f"{len(marks)} marks, {len(spaces)} spaces of {WORDS.strip()!r}; unit "
                             f"{1200 / wpm:.1f} ms; mean mark error {sum(marks) / len(marks):+.3f} ms"),
            Figure(f"network {name} {wpm} wpm: p99 |space error|", percentile([abs(e) for e in spaces], 99), "ms",
                   0.1),
        ]
    figures.append(Figure(f"network {name}: key-down edges while PTT off", keyed_outside_ptt(shim), "", 1,
                          digits=0))
    return figures


def measure(desk):
    del desk  # the network keyer needs no desktop: it runs headless
    figures = []
    keyer = HeadlessKeyer(ini="TXDelayOn=1\r\nTXDelayOff=1\r\n").start()
    logger = Logger(keyer.port)
    try:
        figures += measure_one("zor", logger, keyer.lines)
    finally:
        logger.close()
        keyer.stop()
    try:
        cwdaemon = Cwdaemon()
    except AssertionError as e:
        figures.append(Figure("network cwdaemon: not measured", 0, "", digits=0, note=str(e)))
        return figures
    logger = Logger(cwdaemon.port)
    try:
        figures += measure_one("cwdaemon", logger, cwdaemon.lines)
    finally:
        logger.close()
        cwdaemon.stop()
    return figures
