"""CQRLOG 2.5.2 (Debian's) keys the real keyer through its WinKeyer interface on WINKEY.

The keyer is `zor --headless` with `WinKeyer=on` and COM2 on the line shim
(netkeyer.py); CQRLOG runs under Xvfb with a MariaDB of its own (cqrlog.py),
set to a WinKeyer USB on the keyer's WINKEY, and its F-keys, PgUp and Esc are
pressed in its CW type window. The key and PTT edges on COM2 are decoded
against ITU-R M.1677 (netkeyer.decode).

CQRLOG reads the modem lines as it opens the port (TIOCMGET) and, when that
fails, drops the keyer without a word: on a pty every macro is lost. Where
the keyer's WINKEY is its CUSE device, CQRLOG opens it unchanged: that run is
the one that shows CQRLOG works, and vm.test_cqrlog_in_vm makes it in
tests/vm's virtual machine, whose kernel has CUSE (with ZOR_REQUIRE_CUSE=1: a
pty under WINKEY fails it). Where WINKEY is the keyer's pty (a kernel without
CUSE, as on the build machines), this test runs CQRLOG under
zor-modem-lines-standin, a TEST-ONLY stand-in that answers TIOCMGET, TIOCMSET,
TIOCMBIS and TIOCMBIC on WINKEY and nothing else (CQRLOG makes its system calls
itself, so an LD_PRELOAD cannot): that run shows the keyer keys CQRLOG's real
bytes right, not that CQRLOG can use the keyer's pty, which it cannot.
ZOR_CQRLOG_HOME names a home CQRLOG's first run made already (the virtual
machine's runner makes it outside); ZOR_EMULATED=1 compares the speeds within a
message instead of to the clock, and widens the other margins.

What CQRLOG sends, as captured: `13 13 13` (nulls), `00 04 14` (echo test,
it waits for 14), `00 02` (host open), `02 00`, `02 18` twice (speed); a
macro without `+`/`-` goes whole and upper-cased (`CQ DE DL1ABC TEST`); one
with them goes character by character with `1C nn` buffered speed changes,
`/` as the merge `1B 44 4E`, and `1F` at the end; PgUp sends `02 nn` twice;
Esc sends `0A` (clear buffer).
"""

import os
import shutil
import statistics
import time
import unittest

import cqrlog
import lines
import netkeyer
from harness import Xvfb, wait_until
from netkeyer import HeadlessKeyer

CALL = "DL1ABC"
WPM = 24
LEAD_MS = 60  # TXDelayOn and TXDelayOff: CQRLOG sets no PTT lead or tail of its own
TAIL_MS = 40
# Where the run is emulated (tests/vm's machine translates every instruction)
# the keyer's wake-ups come late by milliseconds, unevenly (a median dot of two
# 5 ms late under load): there the speeds are compared within a message, not
# to the clock. How exact the edges are is measured on real machines (`make
# bench`); here the margins allow for a loaded machine.
EMULATED = os.environ.get("ZOR_EMULATED") == "1"
LEAD_TAIL_S, ESC_S = (0.04, 3.0) if EMULATED else (0.02, 1.0)
MACROS = {
    "F1": "cq de %mc test",
    "F2": "%mc/p +5nn- tu",
    "F3": "test test test test test test test test test test",
}


def element_count(text):
    return sum(len(netkeyer.MORSE[ch]) for ch in text if ch != " ")


class CqrlogWinKeyerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xvfb = Xvfb()
        # A home CQRLOG's first run made already (the virtual machine's runner
        # makes it outside, where it runs many times faster), or one made here.
        cls.made = not os.environ.get("ZOR_CQRLOG_HOME")
        try:
            cls.home = cqrlog.first_run(cls.xvfb.display) if cls.made else os.environ["ZOR_CQRLOG_HOME"]
        except BaseException:
            cls.xvfb.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.made:
            shutil.rmtree(cls.home, ignore_errors=True)
        cls.xvfb.stop()

    def start(self):
        """The keyer with its WinKeyer line, and CQRLOG on it with its CW type window up."""
        keyer = HeadlessKeyer(ini=f"WinKeyer=on\r\nTXDelayOn={LEAD_MS}\r\nTXDelayOff={TAIL_MS}\r\n")
        self.addCleanup(keyer.stop)
        keyer.start()
        winkey = os.path.join(keyer.dir, "WINKEY")
        wait_until(lambda: os.path.islink(winkey), timeout=10, what="the keyer's WINKEY link")
        line = os.path.realpath(winkey)
        wrap = []
        if line.startswith("/dev/pts/"):
            if os.environ.get("ZOR_REQUIRE_CUSE") == "1":
                self.fail(f"WINKEY is a pty ({line}), not the keyer's CUSE line: {keyer.stderr_text()}")
            wrap = [self.standin(), winkey, "--"]
        print(f"WINKEY -> {line}: CQRLOG {'under the modem-line stand-in' if wrap else 'unchanged'}", flush=True)

        home = cqrlog.configured_copy(self.home, cqrlog.winkeyer_settings(winkey, WPM, MACROS, CALL))
        self.addCleanup(shutil.rmtree, home, True)
        host = cqrlog.Cqrlog(self.xvfb.display, home, wrap=wrap)
        self.addCleanup(host.stop)
        host.start()
        # CQRLOG opens its keyer (nulls, echo test, host open, speed) before
        # it shows the CW type window.
        window = host.window(cqrlog.CW_TYPE, timeout=600)
        self.addCleanup(lambda: self.assertTrue(keyer.running(), keyer.stderr_text()))
        return keyer, host, window

    @staticmethod
    def standin():
        path = os.path.join(os.path.dirname(lines.shim_path()), "zor-modem-lines-standin")
        if not os.access(path, os.X_OK):
            raise AssertionError(f"zor-modem-lines-standin not found beside the shim: {path}")
        return path

    def transmissions(self, keyer, count, timeout=60.0):
        """Waits until `count` PTT spans have ended: (PTT spans, key-down spans)."""
        events = keyer.lines.wait_events(
            lambda ev: len(lines.ptt_intervals(ev)) >= count and lines.ended(lines.ptt_intervals(ev)),
            timeout=timeout, what=f"{count} transmissions to end")
        return lines.ptt_intervals(events), lines.key_down_spans(events)

    @staticmethod
    def median_unit(marks, wpm):
        """The median of every mark's length per unit (a dot 1, a dah 3).

        A dah's late edge moves its unit a third as far, and a message part
        with two dots (TU) still has a median that one late edge cannot make.
        """
        units = sorted((up - down) / (1 if up - down < 2 * 1.2 / wpm else 3) for down, up in marks)
        return statistics.median(units) if units else None

    def assertDotsAt(self, marks, wpm, what):
        """The unit is wpm's: its median to 1 ms, each dot to 3 ms (the load of a whole run allowed for)."""
        if EMULATED:
            return
        unit = 1.2 / wpm
        median = self.median_unit(marks, wpm)
        self.assertIsNotNone(median, f"no mark in {what}")
        lengths = [round((up - down) * 1000, 2) for down, up in marks]
        self.assertAlmostEqual(median, unit, delta=0.001,
                               msg=f"the median unit of {what} at {wpm} wpm; marks (ms): {lengths}")
        for down, up in marks:
            if up - down < 2 * unit:
                self.assertAlmostEqual(up - down, unit, delta=0.003,
                                       msg=f"a dot of {what} at {wpm} wpm; marks (ms): {lengths}")

    def test_f_keys_key_the_macros_in_order_with_their_speed_changes(self):
        keyer, host, window = self.start()
        host.press(window, "F1")
        ptt, marks = self.transmissions(keyer, 1)
        self.assertEqual(netkeyer.decode(marks)[0], f"CQ DE {CALL} TEST")
        self.assertDotsAt(marks, WPM, "F1")
        # No lead or tail from the host: the keyer's own, TXDelayOn and TXDelayOff.
        self.assertAlmostEqual(marks[0][0] - ptt[0][0], LEAD_MS / 1000, delta=LEAD_TAIL_S)
        self.assertAlmostEqual(ptt[0][1] - marks[-1][1], TAIL_MS / 1000, delta=LEAD_TAIL_S)

        # PgUp: two immediate speed commands, +2 wpm. Then F2, "%mc/p +5nn- tu":
        # `/` as one merged character, "5NN" 5 wpm faster, the rest at the set speed.
        host.press(window, "Prior")
        time.sleep(0.5)
        before = len(marks)
        host.press(window, "F2")
        ptt, marks = self.transmissions(keyer, 2)
        self.assertEqual(len(ptt), 2, f"one PTT span per macro, not {ptt}")
        second = marks[before:]
        self.assertEqual(netkeyer.decode(second)[0], f"{CALL}/P 5NN TU", second)
        head = element_count(f"{CALL}/P")
        fast = head + element_count("5NN")
        self.assertDotsAt(second[:head], WPM + 2, f"{CALL}/P")
        self.assertDotsAt(second[head:fast], WPM + 2 + 5, "5NN")
        self.assertDotsAt(second[fast:], WPM + 2, "TU")
        # The same within the message, which edges that all come late keep.
        rest = second[:head] + second[fast:]
        ratio = self.median_unit(second[head:fast], WPM + 7) / self.median_unit(rest, WPM + 2)
        self.assertAlmostEqual(ratio, (WPM + 2) / (WPM + 7), delta=0.05, msg="5NN's unit against the rest's")
        for down, up in marks:
            self.assertTrue(any(on < down and up < off for on, off in ptt), f"an element outside PTT at {down}")
        self.assertTrue(netkeyer.at_rest(keyer.lines.read_events()))

    def test_esc_stops_the_sending(self):
        keyer, host, window = self.start()
        host.press(window, "F3")
        # A few letters out, then Esc: CQRLOG sends clear buffer.
        keyer.lines.wait_events(lambda ev: len(lines.key_down_spans(ev)) >= 6, timeout=30,
                                what="the macro to begin")
        pressed = time.monotonic()
        host.press(window, "Escape")
        ptt, marks = self.transmissions(keyer, 1)
        whole = "TEST " * 10
        # Clear buffer may cut the element being keyed short, and so its
        # letter: everything before that letter is the macro's.
        text = netkeyer.decode(marks[:-1])[0]
        self.assertTrue(whole.startswith(text[:-1]), f"{text!r} is not the start of the macro: {marks}")
        self.assertLess(len(text), len(whole) // 2, f"Esc did not stop the macro: {text!r}")
        # The last element began before Esc reached the keyer, give or take
        # the load of the machine: the rest of the macro would be seconds more.
        self.assertLess(marks[-1][0], pressed + ESC_S, "an element began well after Esc")
        time.sleep(1.5)
        events = keyer.lines.read_events()
        self.assertEqual(len(lines.key_down_spans(events)), len(marks), "keying after Esc")
        self.assertTrue(netkeyer.at_rest(events))


if __name__ == "__main__":
    unittest.main()
