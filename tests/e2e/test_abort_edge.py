"""An abort just before a key-down: the edge is never made.

The keyer's precise timer wakes a lead (up to 0.15 ms) before each key edge and
waits on the processor for its due time. An `ESC 4` that arrives in that wait
came before the edge and must win over it; taken after it, the radio sends a
runt dot a tenth of a millisecond long just after the abort.

The real `zor --headless` keys COM2 on the line shim (netkeyer.py). Each trial
sends one "5" (five dots, the key-downs two units apart on the kernel's grid),
reads the first key-down's time in the shim's log, and sends `ESC 4` so that
it is in the keyer's socket up to 0.2 ms before the third one is due: in the
wait, or just before it. No key-down may follow the abort. A send from here
takes some tens of microseconds, more on a busy machine, so the aim follows
how long the sends before took; a trial whose abort was in only after the
edge was due proves nothing and is left out, and trials go on until
PLACED have been placed.
"""

import socket
import statistics
import time
import unittest

import lines
from netkeyer import ESC, HeadlessKeyer, Logger

WPM = 20
UNIT_S = 1.2 / WPM
PLACED = 32
MAX_TRIALS = 200
# How long before the third key-down is due the abort is to be in: across
# the precise wait (at most 0.15 ms) and a little before it.
OFFSETS_US = [40, 60, 80, 100, 120, 140, 160, 180, 200]
# The shim's time of an edge comes after its due time (the write itself); a
# send this close to the predicted edge may meet the edge already made.
SLACK_S = 30e-6


def key_downs(events):
    """Times of the DTR rises (key down) in the serial writes."""
    downs, level = [], 0
    for e in events:
        if isinstance(e, lines.SerialEvent):
            if e.dtr and not level:
                downs.append(e.t)
            level = e.dtr
    return downs


class AbortBeforeEdgeTest(unittest.TestCase):
    def setUp(self):
        # Short delays so that a trial takes a fraction of a second.
        self.keyer = HeadlessKeyer(ini="TXDelayOn=20\r\nTXDelayOff=20\r\n")
        self.addCleanup(self.keyer.stop)
        self.keyer.start()
        self.logger = Logger(self.keyer.port)
        self.addCleanup(self.logger.close)
        self.logger.send(ESC + b"2" + str(WPM).encode())
        self.logger.send(ESC + b"d20")
        # The abort goes from a connected socket: the quickest send there is.
        self.aborter = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(self.aborter.close)
        self.aborter.connect(("127.0.0.1", self.keyer.port))
        self.send_s = [60e-6]  # how long sends took

    def trial(self, offset_us):
        """One message aborted before its third dot: (placed, key-downs after the abort)."""
        log = self.keyer.lines
        before = len(key_downs(log.read_events()))
        self.logger.send("5")
        deadline = time.monotonic() + 5
        while True:
            downs = key_downs(log.read_events())
            if len(downs) > before:
                break
            if time.monotonic() > deadline:
                raise AssertionError("the message never keyed")
        first = downs[before]
        due = first + 4 * UNIT_S
        target = due - offset_us * 1e-6 - statistics.median(self.send_s[-16:])
        while (start := time.monotonic()) < target:
            pass
        self.aborter.send(ESC + b"4")
        sent = time.monotonic()
        self.send_s.append(sent - start)
        time.sleep(0.15)  # the abort's off-delay, PTT off
        after = [t for t in key_downs(log.read_events())[before:] if t > sent]
        placed = sent < due - SLACK_S
        if placed:
            self.margins.append(round((due - sent) * 1e6))
        return placed, after

    def test_no_key_down_after_an_abort_that_came_before_it(self):
        placed, runts, trials = 0, [], 0
        self.margins = []
        while placed < PLACED and trials < MAX_TRIALS:
            ok, after = self.trial(OFFSETS_US[trials % len(OFFSETS_US)])
            trials += 1
            if ok:
                placed += 1
                runts += after
        print(f"{placed} of {trials} aborts in before their edge was due; key-downs after them: {len(runts)}")
        if self.margins:
            print(f"in {min(self.margins)} to {max(self.margins)} us before the edge was due, "
                  f"median {statistics.median(self.margins)}")
        self.assertEqual(placed, PLACED, f"only {placed} of {trials} aborts came in before their edge")
        self.assertEqual(runts, [], f"key-downs after an abort, in {placed} placed aborts")
        self.assertTrue(self.keyer.running())


if __name__ == "__main__":
    unittest.main()
