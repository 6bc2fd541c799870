"""Real-time priority for an operator who is not root, as a desktop grants it.

The real keyer runs as a normal user beside 15 busy processes of that user,
with the details panel shown, on a system bus of the test's own with polkitd
and rtkit-daemon (tests/e2e/rtkit_env.py). Its keyer thread must come out
SCHED_RR through RealtimeKit while the view's thread stays ordinary, and CW
at 200 characters a minute must keep its edges on the grid even so: the busy
processes would push an ordinary thread off the processor. Root only.
"""

import os
import sys
import unittest

import lines
import rtkit_env
from harness import DesktopTest, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "e2e"))
import cw_timing  # noqa: E402  (the edge errors, as the benchmark computes them)
from desk import ini_text, wait_started  # noqa: E402
from stats import percentile  # noqa: E402

GRANTED = "zor: keyer thread at real-time priority (SCHED_RR 1 through RealtimeKit)"
SPEED = 200
P99_MS = 0.1
MAX_MS = 0.5


class RealtimeKitTest(DesktopTest):
    @classmethod
    def setUpClass(cls):
        rtkit_env.require_root()
        super().setUpClass()
        try:
            rtkit_env.share_sound_server(cls.pulse)
            cls.user = rtkit_env.NormalUser()
            try:
                cls.rtkit = rtkit_env.RealtimeKit(cls.user)
            except BaseException:
                cls.user.remove()
                raise
        except BaseException:
            super().tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.rtkit.stop()
        super().tearDownClass()
        cls.user.remove()

    def test_keyer_thread_gets_rtkit_real_time_and_keys_on_time_beside_busy_processes(self):
        busy = rtkit_env.BusyProcesses(self.user)
        self.addCleanup(busy.stop)
        keyer, shim = lines.start_keyer(self, ini=ini_text(ShowDetails=1, TXDelayOn=50, TXDelayOff=50),
                                        env=dict(self.user.env(), **self.rtkit.env),
                                        user=(self.user.uid, self.user.gid))
        wait_started(keyer, shim)
        pid = keyer.proc.pid
        tid = rtkit_env.thread_named(pid, rtkit_env.KEYER_THREAD)
        try:
            policy = rtkit_env.wait_policy(pid, tid, "SCHED_RR")
        except AssertionError as error:
            raise AssertionError(f"{error}\nzor said: {keyer.stderr_text()}\n{self.rtkit.logs()}")
        self.assertEqual(policy[:2], ("SCHED_RR", 1))
        self.assertEqual(rtkit_env.policy(pid, pid)[0], "SCHED_OTHER", "the view's thread stays ordinary")
        # Standard error has a writer thread of its own: the line follows the grant.
        wait_until(lambda: GRANTED in keyer.stderr_text().splitlines(), timeout=5, what=GRANTED)

        errors, count, _, floor = cw_timing.send_and_measure(keyer, shim, SPEED, load=False)
        size = [abs(e) for e in errors]
        p99, largest = percentile(size, 99), max(size)
        report = (f"{count} edges at speed {SPEED}: p99 {p99:.3f} ms, max {largest:.3f} ms; a bare timerfd "
                  f"beside it was {percentile(floor, 99):.3f} ms late at p99")
        self.assertLess(p99, P99_MS, report)
        self.assertLess(largest, MAX_MS, report)
        self.assertEqual(rtkit_env.policy(pid, tid)[0], "SCHED_RR", "rtkit's watchdog demoted the thread")


if __name__ == "__main__":
    unittest.main()
