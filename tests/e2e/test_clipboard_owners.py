"""Clipboard owners that go away as soon as they have served their text.

A logger (or a script of the operator's) may hand its command to a program
that serves one request and exits, as `xclip -l 1` does. The keyer asks at
once and is served, but the owner is gone before the next tick: the text it
gave is still the command to carry out.
"""

import subprocess
import threading
import time
import unittest

import lines
from harness import DesktopTest, terminate, wait_until


class ServeOnce:
    """xclip serving one request for text, then exiting."""

    def __init__(self, env, text):
        # -verbose keeps it in the foreground and says when it owns the
        # clipboard ("Waiting for a selection request", with -loops 1).
        self.proc = subprocess.Popen(["xclip", "-verbose", "-loops", "1", "-selection", "clipboard", "-i"], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.proc.stdin.write(text.encode("utf-8"))
        self.proc.stdin.close()
        for line in self.proc.stderr:
            if line.startswith(b"  Waiting for a selection request"):
                break
        else:
            raise AssertionError(f"xclip ended without taking the selection ({self.proc.wait(5)})")
        threading.Thread(target=lambda: [None for _ in self.proc.stderr], daemon=True).start()

    def wait_served(self):
        try:
            self.proc.wait(3)
        except subprocess.TimeoutExpired:
            raise AssertionError("nobody asked xclip for the text")

    def end(self):
        terminate(self.proc)


class OwnerThatExitsTest(DesktopTest):
    def serve_once(self, keyer, text):
        owner = ServeOnce(keyer.env, text)
        self.addCleanup(owner.end)
        owner.wait_served()
        return owner

    def test_every_command_of_an_owner_that_exits_at_once_is_carried_out(self):
        keyer, radio = lines.start_keyer(self)
        wait_until(lambda: keyer.title() == "Quorin ZOR", what="start-up")
        for n in range(1, 11):
            self.serve_once(keyer, "{$QuorinZOR;1;1;E;100;0}")
            radio.wait_events(lambda ev: len(lines.ptt_intervals(ev)) == n and lines.ended(lines.ptt_intervals(ev)),
                              timeout=5, what=f"transmission {n} to end")
        time.sleep(0.5)
        self.assertEqual(len(lines.key_down_spans(radio.read_events())), 10)

    def test_an_abort_from_an_owner_that_exits_at_once_drops_ptt(self):
        keyer, radio = lines.start_keyer(self)
        keyer.set_clipboard("{$QuorinZOR;1;4;}")
        radio.wait_events(lambda ev: lines.ptt_intervals(ev)[-1:] and lines.ptt_intervals(ev)[-1][1] is None,
                          timeout=5, what="PTT on")
        self.serve_once(keyer, "{$QuorinZOR;1;8;}")
        radio.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev)), timeout=3, what="PTT off after the abort")


if __name__ == "__main__":
    unittest.main()
