"""One X client taking the CLIPBOARD 200,000 times while the keyer sends.

The keyer runs as a normal user with SCHED_RR through RealtimeKit
(tests/e2e/rtkit_env.py), whose RLIMIT_RTTIME has the kernel kill a
real-time thread that runs 200 ms without sleeping. Every take is an event on
the keyer's X connection: a pump that handles them all before it sleeps is
killed mid-message. It must survive, key the message right, and hear the
clipboard again once the flood is over. Root only.
"""

import os
import subprocess
import unittest

import lines
import rtkit_env
from harness import DesktopTest, terminate, wait_until
from test_realtime import ini_text, wait_started

MESSAGE = "PARIS PARIS"
# Key-downs of the message: 1 a dit, 3 a dah.
PATTERN = [1, 3, 3, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 1] * 2
COMMAND = "{$QuorinZOR;1;1;" + MESSAGE + ";100;0}"  # 100 characters a minute: 60 ms a dit
TAKES = 200000


def flood_owner():
    path = os.environ.get("ZOR_FLOOD_OWNER")
    if not path or not os.access(path, os.X_OK):
        raise AssertionError("ZOR_FLOOD_OWNER does not name the built zor-flood-owner")
    return path


class ClipboardFloodTest(rtkit_env.RealtimeDesk, DesktopTest):
    def test_a_flood_of_takes_slows_the_clipboard_but_never_kills_the_key(self):
        keyer, shim = lines.start_keyer(self, ini=ini_text(TXDelayOn=50, TXDelayOff=50),
                                        env=dict(self.user.env(), **self.rtkit.env),
                                        user=(self.user.uid, self.user.gid))
        wait_started(keyer, shim)
        pid = keyer.proc.pid
        tid = rtkit_env.thread_named(pid, rtkit_env.KEYER_THREAD)
        rtkit_env.wait_realtime(pid, tid, keyer, self.rtkit)
        rtkit_env.said_granted(keyer)

        keyer.set_clipboard(COMMAND)
        shim.wait_events(lambda ev: lines.ptt_intervals(ev), timeout=5, what="PTT on")
        flood = subprocess.Popen([flood_owner(), keyer.env["DISPLAY"], str(TAKES)], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        self.addCleanup(terminate, flood)
        out, err = flood.communicate(timeout=120)
        self.assertEqual(out.split(), ["flooding", "done"], err)
        events = shim.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev)) or keyer.proc.poll() is not None,
                                  timeout=30, what="the message to end")
        self.assertIsNone(keyer.proc.poll(), f"zor ended ({keyer.proc.returncode}): {keyer.stderr_text()}")

        spans = lines.key_down_spans(events)
        units = [3 if end - start > 0.120 else 1 for start, end in spans]
        self.assertEqual(units, PATTERN, f"key-downs (s): {[round(end - start, 4) for start, end in spans]}")
        self.assertEqual(len(lines.ptt_intervals(events)), 1, "transmissions")

        # The clipboard is heard again: a second message goes out.
        keyer.set_clipboard("{$QuorinZOR;1;1;E;100;0}")
        shim.wait_events(lambda ev: len(lines.ptt_intervals(ev)) == 2 and lines.ended(lines.ptt_intervals(ev)),
                         timeout=60, what="the second message")
        self.assertIsNone(keyer.proc.poll(), f"zor ended ({keyer.proc.returncode}): {keyer.stderr_text()}")


if __name__ == "__main__":
    unittest.main()
