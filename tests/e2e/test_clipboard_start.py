"""What the clipboard holds when the keyer starts, and texts close on each other.

A command that was on the clipboard before the keyer started (an old copy,
or a clipboard manager's copy of the last command after a restart) must not
transmit: the keyer tells the operator once and waits for the next command.
xclip gives no TIMESTAMP for its text, so its text counts as older than the
start. Also: a command followed 5 ms later by a newer text leaves that text
on the clipboard, as zor-sim's trace says; and an abort sent 5 ms after a
command, with short-lived programs reading the clipboard between such pairs
(whose X client ids the server hands out again to the next senders), is
always carried out.
"""

import os
import subprocess
import time
import unittest

import lines
from harness import ClipboardOwner, DesktopTest, wait_until

CW = "{$QuorinZOR;1;1;E;100;0}"  # one dit: PTT, 250 ms, 60 ms key down, 250 ms, PTT off
LONG_CW = "{$QuorinZOR;1;1;TEST TEST TEST;100;0}"  # 4.6 s of CW
ABORT = "{$QuorinZOR;1;8;}"
EXIT = "{$QuorinZOR;1;9;}"
TOLD = "zor: A command on the clipboard from before the start was not carried out"
PAIRS = 12


def told_count(keyer):
    return keyer.stderr_text().splitlines().count(TOLD)


class ClipboardAtStartTest(DesktopTest):
    def old_owner(self, text):
        """xclip holding text before any keyer runs."""
        owner = ClipboardOwner(dict(os.environ, DISPLAY=self.xvfb.display), text)
        self.addCleanup(owner.end)
        return owner

    def test_a_command_there_before_the_start_is_not_carried_out_and_is_told_once(self):
        for command in (CW, EXIT):
            with self.subTest(command=command):
                self.old_owner(command)
                keyer, radio = lines.start_keyer(self)
                wait_until(lambda: told_count(keyer) > 0, timeout=5, what="the operator to be told")
                time.sleep(1.5)  # thirty ticks
                self.assertIsNone(keyer.proc.poll(), f"zor ended: {keyer.stderr_text()}")
                self.assertEqual(lines.ptt_intervals(radio.read_events()), [], "transmitted")
                self.assertEqual(told_count(keyer), 1, keyer.stderr_text())
                self.assertEqual(keyer.clipboard(), command, "the old text is left alone")
                # The next command sent is heard.
                keyer.set_clipboard(CW)
                radio.wait_events(lambda ev: len(lines.key_down_spans(ev)) == 1 and lines.ended(lines.ptt_intervals(ev)),
                                  timeout=5, what="the command sent after the start")
                keyer.stop()

    def test_a_command_sent_right_after_the_start_is_heard(self):
        keyer, radio = lines.start_keyer(self)
        keyer.set_clipboard(CW)
        events = radio.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev)), timeout=5, what="the dit")
        self.assertEqual(len(lines.key_down_spans(events)), 1)
        self.assertEqual(told_count(keyer), 0)

    def test_a_newer_text_5_ms_after_a_command_stays_on_the_clipboard(self):
        keyer, radio = lines.start_keyer(self)
        keyer.set_clipboard(CW)
        time.sleep(0.005)
        keyer.set_clipboard("hello")
        radio.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev)), timeout=5, what="the dit")
        time.sleep(0.3)
        self.assertEqual(keyer.clipboard(), "hello")
        # zor-sim says the same: the command is carried out, the clipboard not emptied.
        sim = os.environ.get("ZOR_SIM")
        if not sim or not os.access(sim, os.X_OK):
            raise AssertionError("ZOR_SIM does not name the built zor-sim")
        trace = subprocess.run([sim, "--until", "1000"], input=f"65 clip {CW}\n70 clip hello\n", capture_output=True,
                               text=True, check=True).stdout.splitlines()
        self.assertIn("101 ptt on", trace)
        self.assertEqual([line for line in trace if line.endswith("clipboard empty")], [])

    def test_an_abort_5_ms_after_a_command_is_carried_out_with_readers_about(self):
        # Every other pair, the abort comes 5 ms after the keyer took the command.
        keyer, radio = lines.start_keyer(self)
        env = keyer.env
        for n in range(1, PAIRS + 1):
            # Programs that read the clipboard and go, as clipboard tools do:
            # the server hands their client ids to the next senders.
            for _ in range(3):
                subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=env, capture_output=True, timeout=10)
            keyer.set_clipboard(LONG_CW)
            if n % 2 == 0:
                # The keyer has taken the command and holds the clipboard
                # empty when the abort comes: the case a put-back looks like.
                radio.wait_events(lambda ev: len(lines.ptt_intervals(ev)) >= n, timeout=5, what=f"pair {n}'s PTT")
            time.sleep(0.005)
            keyer.set_clipboard(ABORT)
            radio.wait_events(lambda ev: len(lines.ptt_intervals(ev)) >= n and lines.ended(lines.ptt_intervals(ev)),
                              timeout=10, what=f"pair {n}'s transmission to end")
            for _ in range(3):
                subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=env, capture_output=True, timeout=10)
        intervals = lines.ptt_intervals(radio.read_events())
        lengths = [round(end - start, 3) for start, end in intervals]
        aborted = sum(1 for length in lengths if length < 2.0)
        self.assertEqual((len(intervals), aborted), (PAIRS, PAIRS), f"PTT spans (s): {lengths}")


if __name__ == "__main__":
    unittest.main()
