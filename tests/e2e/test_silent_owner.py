"""A clipboard owner that never answers must not freeze the keyer.

A hung program holding the clipboard is an ordinary evening on a busy desktop.
A keyer that waited on it would hold the key down, or the transmitter on, for
as long as it waited.
"""

import os
import subprocess
import time
import unittest

import lines
from harness import ABORT_BUTTON, DesktopTest, terminate

UNIT_S = 0.060  # speed 100


class SilentOwnerTest(DesktopTest):
    def silent_owner(self, keyer):
        path = os.environ.get("ZOR_SILENT_OWNER")
        if not path or not os.access(path, os.X_OK):
            raise AssertionError("ZOR_SILENT_OWNER does not name the built zor-silent-owner")
        proc = subprocess.Popen([path], env=keyer.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (terminate(proc), proc.stdout.close()))
        self.assertEqual(proc.stdout.readline().strip(), "ready")
        return proc

    def test_cw_keeps_its_unit_length_while_the_owner_never_answers(self):
        keyer, radio = lines.start_keyer(self)
        keyer.set_clipboard("{$QuorinZOR;1;1;CQ TEST DE DL1ABC;100;0}")
        radio.wait_events(lambda ev: lines.key_down_spans(ev), timeout=3, what="the first key down")
        owner_since = time.monotonic()
        self.silent_owner(keyer)
        events = radio.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev)),
                                   timeout=15, what="the message to end")
        spans = lines.key_down_spans(events)
        edges = [t for span in spans for t in span]
        first = edges[0]
        late = [t for t in edges if t > owner_since]
        self.assertGreater(len(late), 20, "too few edges while the silent owner held the clipboard")
        # Every edge falls on the unit grid of the first one: a keyer frozen on
        # the clipboard would be seconds late, not milliseconds.
        worst = max(abs((t - first) - round((t - first) / UNIT_S) * UNIT_S) for t in edges)
        self.assertLess(worst, 0.020, f"a key edge strayed {worst * 1000:.1f} ms from the unit grid")

    def test_abort_button_works_at_once_while_the_owner_never_answers(self):
        keyer, radio = lines.start_keyer(self)
        keyer.set_clipboard("{$QuorinZOR;1;1;E;100;1}")  # a loop: it would go on for 25 transmissions
        radio.wait_events(lambda ev: len(lines.ptt_intervals(ev)) >= 2, timeout=5, what="the loop's first PTT")
        self.silent_owner(keyer)
        count = len(lines.ptt_intervals(radio.read_events()))
        radio.wait_events(lambda ev: len(lines.ptt_intervals(ev)) > count, timeout=5, what="the next transmission")
        clicked = time.monotonic()
        keyer.click(*ABORT_BUTTON)
        events = radio.wait_events(lambda ev: lines.ptt_intervals(ev)[-1][1] is not None, timeout=3,
                                   what="PTT dropped after Abort")
        dropped = lines.ptt_intervals(events)[-1][1]
        # Abort lifts the key and waits the 250 ms off-delay before PTT drops.
        self.assertLess(dropped - clicked, 0.6)
        time.sleep(1.5)  # longer than the loop's pause
        self.assertEqual(len(lines.ptt_intervals(radio.read_events())), len(lines.ptt_intervals(events)))


if __name__ == "__main__":
    unittest.main()
