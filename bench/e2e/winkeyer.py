"""The WinKeyer line: a host on WINKEY against the keying port, beside cwdaemon.

The keyer runs headless with its WinKeyer line on (WINKEY in the station
directory, the slave of the keyer's pseudo-terminal) and COM2 on the line
shim, which stamps every DTR and RTS write. The host is the e2e tests'
(test_winkey_line): it opens WINKEY raw as a logger's serial library does,
opens the WinKeyer (admin host open, which answers the version), sets the
PTT lead and tail (10 ms each) and then, as the network rows do:
- latency: one 'E' at 24 wpm until RTS rises, 50 times; the clock starts just
  before the write of the byte;
- mark and space lengths: PARIS words at 28 and 60 wpm (speed command, then
  the text), every mark and every space inside PTT held against its ideal
  length (1 or 3 units for a mark; 1, 3 or 7 for a space, a unit 1200/wpm ms);
- key-down edges while PTT is off, over the whole run.
cwdaemon keys the same text over UDP at the same speeds for the rows beside.
"""

import os
import time

from desk import E2E_TESTS  # noqa: F401 (first: it puts tests/e2e on the path)
import network
from harness import wait_until
from netkeyer import ESC, HeadlessKeyer, Logger
from stats import median, percentile
from table import Figure
from test_winkey_line import HOST_CLOSE, HOST_OPEN, Host

SAMPLES = 50
WORDS = network.WORDS
SPEEDS = (28, 60)
LATENCY_WPM = 24

# The host commands the rows use, as K1EL's datasheet numbers them.
SET_SPEED = 0x02
SET_PTT_LEAD_TAIL = 0x04  # lead, tail: 10 ms steps


class WkHost(Host):
    """The e2e tests' host, its writes timed."""

    def write(self, data):
        """Writes bytes to the keyer; returns time.monotonic() just before."""
        t = time.monotonic()
        super().write(bytes(data))
        return t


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
    unit_ms = 1200 / wpm
    off = sum(1 for e in spaces if abs(e) > unit_ms / 2)
    return [
        Figure(f"{name} {wpm} wpm: p99 |mark error|", percentile([abs(e) for e in marks], 99), "ms", 0.1,
               note=f"{len(marks)} marks, {len(spaces)} spaces of {WORDS.strip()!r}; unit {unit_ms:.1f} ms; "
                    f"mean mark error {sum(marks) / len(marks):+.3f} ms; {off} spaces off by more than half a unit"),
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
            host.write(HOST_OPEN)
            version = host.read_byte()
        except (AssertionError, OSError) as e:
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
            host.write(HOST_CLOSE)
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
