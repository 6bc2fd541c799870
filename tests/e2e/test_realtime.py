"""Real-time priority for an operator who is not root, as a desktop grants it.

The real keyer runs as a normal user beside 15 busy processes of that user,
with the details panel shown, on a system bus of the test's own with polkitd
and rtkit-daemon (tests/e2e/rtkit_env.py). Its keyer thread must come out
SCHED_RR through RealtimeKit while the view's thread stays ordinary, and CW
at 200 characters a minute must keep its edges on the grid even so: the busy
processes would push an ordinary thread off the processor. Root only.

At real time rtkit's RLIMIT_RTTIME (200 ms) makes the kernel kill a thread
that runs that long without blocking: no input may do that to the keyer (a
datagram flood, a voice path through a huge directory, a megabyte ZOR.INI),
and the safety valve's SIGXCPU drops the thread to normal priority instead.
"""

import os
import signal
import socket
import subprocess
import sys
import time
import unittest

import lines
import morse
import netkeyer
import rtkit_env
from harness import DesktopTest, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "e2e"))
import cw_timing  # noqa: E402  (the edge errors, as the benchmark computes them)
from desk import ini_text, wait_started  # noqa: E402
from stats import percentile  # noqa: E402

VALVE = ("The keyer thread ran too long without a pause: it is back at normal priority, "
         "and its key edges may come later on a busy computer")
# A datagram sender of its own (a process, so two of them really run at once):
# text to key, as fast as it can for the seconds given, then prints how many
# it sent. The keyer's queue fills at once; the rest is dropped and told.
FLOOD = """
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
end = time.monotonic() + float(sys.argv[2])
n = 0
while time.monotonic() < end:
    for _ in range(200):
        try:
            s.sendto(b"TEST ", ("127.0.0.1", int(sys.argv[1])))
        except OSError:
            pass
        n += 1
print(n)
"""
# A Windows logger's path in another letter case through a directory of
# 100,000 names: every name is read for each of its 14 look-ups ("A" is the
# subdirectory "a", ".." leads back), 80 characters at most.
BIG_PATH = "MSG\\" + "A\\..\\" * 13 + "NONE.WAV"


def make_big_directory(path):
    os.mkdir(path)
    os.mkdir(os.path.join(path, "a"))
    for n in range(100_000):
        open(os.path.join(path, f"f{n:06}.wav"), "wb").close()


FLOOD_SECONDS = 3
FLOOD_LEAST = 100_000
SPEED = 200
P99_MS = 0.1
MAX_MS = 0.5
# A machine busy past the test's own load (other work beside the suite) delays
# every thread; priority still shows when the keyer's edges beat an ordinary
# thread's timer beside it by this factor. The edge figures themselves are
# make bench's.
BEATS_FLOOR_BY = 4


class RealtimeKitTest(rtkit_env.RealtimeDesk, DesktopTest):
    def test_keyer_thread_gets_rtkit_real_time_and_keys_on_time_beside_busy_processes(self):
        busy = rtkit_env.BusyProcesses(self.user)
        self.addCleanup(busy.stop)
        keyer, shim = lines.start_keyer(self, ini=ini_text(ShowDetails=1, TXDelayOn=50, TXDelayOff=50),
                                        env=dict(self.user.env(), **self.rtkit.env),
                                        user=(self.user.uid, self.user.gid))
        wait_started(keyer, shim)
        pid = keyer.proc.pid
        tid = rtkit_env.thread_named(pid, rtkit_env.KEYER_THREAD)
        policy = rtkit_env.wait_realtime(pid, tid, keyer, self.rtkit)
        self.assertEqual(policy[:2], ("SCHED_RR", 1))
        self.assertEqual(rtkit_env.policy(pid, pid)[0], "SCHED_OTHER", "the view's thread stays ordinary")
        # rtkit sets the policy before its answer comes back and the line is written.
        rtkit_env.said_granted(keyer)

        errors, count, _, floor = cw_timing.send_and_measure(keyer, shim, SPEED, load=False)
        size = [abs(e) for e in errors]
        p99, largest = percentile(size, 99), max(size)
        report = (f"{count} edges at speed {SPEED}: p99 {p99:.3f} ms, max {largest:.3f} ms; a bare timerfd "
                  f"beside it was {percentile(floor, 99):.3f} ms late at p99")
        floor_p99 = percentile(floor, 99)
        if p99 >= P99_MS or largest >= MAX_MS:
            self.assertLess(p99 * BEATS_FLOOR_BY, floor_p99, report)
        self.assertEqual(rtkit_env.policy(pid, tid)[0], "SCHED_RR", "rtkit's watchdog demoted the thread")

    def rt_keyer(self, **settings):
        """The keyer as the normal user with rtkit, its thread seen at SCHED_RR: (keyer, shim, pid, tid)."""
        keyer, shim = lines.start_keyer(self, ini=ini_text(TXDelayOn=50, TXDelayOff=50, **settings),
                                        env=dict(self.user.env(), **self.rtkit.env),
                                        user=(self.user.uid, self.user.gid))
        wait_started(keyer, shim)
        pid = keyer.proc.pid
        tid = rtkit_env.thread_named(pid, rtkit_env.KEYER_THREAD)
        rtkit_env.wait_realtime(pid, tid, keyer, self.rtkit)
        return keyer, shim, pid, tid

    def alive(self, keyer):
        """True while the keyer runs; a failure naming how it ended once it has not."""
        if keyer.proc.poll() is not None:
            raise AssertionError(f"the keyer died ({keyer.proc.returncode}) with the lines as the log ends: "
                                 f"{keyer.stderr_text()[-2000:]}")
        return True

    def send_cw(self, keyer, shim, text, speed=100):
        """Puts a CW command on the clipboard; returns the line events before it."""
        before = len(shim.serial_events())
        keyer.set_clipboard(f"{{$QuorinZOR;1;1;{text};{speed};0}}")
        return before

    def assert_keyed(self, keyer, shim, before, text, speed=100):
        """The message went out whole and PTT came down after it; returns its key-down spans."""
        unit = 6000 // speed / 1000.0
        expected = morse.edges(morse.units(text))
        events = shim.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev[before:])),
                                  timeout=expected[-1][0] * unit + 30, what="the message sent and PTT off")
        self.assertIsNone(keyer.proc.poll(), f"the keyer died: {keyer.stderr_text()[-2000:]}")
        spans = lines.key_down_spans(events[before:])
        self.assertEqual(len(spans), sum(1 for _, down in expected if down), f"key-downs of {text!r}")
        self.assertTrue(lines.ended(spans), "the key is still down")
        return spans

    def assert_abort_and_sigterm(self, keyer, shim, port=None):
        """A long message cut by ESC 4 (or the Abort command), then SIGTERM ends the keyer as Exit does."""
        before = self.send_cw(keyer, shim, "TEST " * 20)
        shim.wait_events(lambda ev: lines.ptt_intervals(ev[before:]), timeout=10, what="PTT on")
        if port:
            logger = netkeyer.Logger(port)
            self.addCleanup(logger.close)
            logger.send(b"\x1b4")
        else:
            keyer.set_clipboard("{$QuorinZOR;1;8;}")
        shim.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev[before:])), timeout=10,
                         what="PTT off after the abort")
        keyer.signal(signal.SIGTERM)
        self.assertEqual(keyer.wait_exit(15), 0, keyer.stderr_text()[-2000:])
        self.assertFalse(shim.serial_events()[-1].rts or shim.serial_events()[-1].dtr, "lines not at rest")

    def test_a_datagram_flood_from_two_senders_neither_kills_nor_stalls_the_keyer(self):
        port = netkeyer.free_udp_port()
        keyer, shim, pid, tid = self.rt_keyer(UdpPort=port)
        before = len(shim.serial_events())
        senders = [subprocess.Popen([sys.executable, "-c", FLOOD, str(port), str(FLOOD_SECONDS)],
                                    stdout=subprocess.PIPE, text=True) for _ in range(2)]
        sent = sum(int(p.communicate(timeout=FLOOD_SECONDS + 30)[0]) for p in senders)
        self.assertGreaterEqual(sent, FLOOD_LEAST, "the senders were too slow to flood")
        self.assertIsNone(keyer.proc.poll(), f"the keyer died: {keyer.stderr_text()[-2000:]}")
        self.assertEqual(rtkit_env.policy(pid, tid)[0], "SCHED_RR", keyer.stderr_text()[-2000:])
        # The text keys on from the queue, at 24 wpm (150 ms dashes), and stops at ESC 4.
        events = shim.wait_events(lambda ev: len(lines.key_down_spans(ev[before:])) >= 10, timeout=10,
                                  what="the flood's text keyed")
        logger = netkeyer.Logger(port)
        self.addCleanup(logger.close)
        logger.send(b"\x1b4")
        events = shim.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev[before:])), timeout=10,
                                  what="PTT off after ESC 4")
        spans = lines.key_down_spans(events[before:])
        self.assertTrue(lines.ended(spans), "the key is still down")
        longest = max(up - down for down, up in spans)
        self.assertLess(longest, 0.15 + 0.1, f"a dash of 150 ms held {longest * 1000:.0f} ms")
        self.assertNotIn(VALVE, keyer.stderr_text())
        keyer.signal(signal.SIGTERM)
        self.assertEqual(keyer.wait_exit(15), 0, keyer.stderr_text()[-2000:])
        self.assertFalse(shim.serial_events()[-1].rts or shim.serial_events()[-1].dtr, "lines not at rest")

    def test_a_voice_path_through_100000_files_during_cw_keeps_the_dashes_their_length(self):
        keyer, shim, pid, tid = self.rt_keyer()
        big = os.path.join(keyer.dir, "msg")
        make_big_directory(big)
        speed, text = 100, "TTTTTTTTTTTTTTTTTTTT"  # dashes only: a dash held down shows at once
        unit = 6000 // speed / 1000.0
        before = self.send_cw(keyer, shim, text, speed)
        shim.wait_events(lambda ev: len(lines.key_down_spans(ev[before:])) >= 2, timeout=10, what="CW going")
        keyer.set_clipboard("{$QuorinZOR;1;2;" + BIG_PATH + ";0}")
        events = shim.wait_events(lambda ev: self.alive(keyer) and lines.ended(lines.ptt_intervals(ev[before:])),
                                  timeout=60, what="the missing voice file ending the CW")
        self.assertIsNone(keyer.proc.poll(), f"the keyer died: {keyer.stderr_text()[-2000:]}")
        wait_until(lambda: f"Voice file {BIG_PATH} not found: nothing sent" in keyer.stderr_text(),
                   what="the missing file told")
        spans = lines.key_down_spans(events[before:])
        longest = max(up - down for down, up in spans)
        # A dash is 3 units (180 ms); held through the look-up on the keyer
        # thread it was longer by the look-up (here 0.67 s, elsewhere 4.49 s).
        self.assertLess(longest, 3 * unit + 0.1, f"a dash held {longest * 1000:.0f} ms")
        self.assertEqual(rtkit_env.policy(pid, tid)[0], "SCHED_RR")
        self.assert_abort_and_sigterm(keyer, shim)

    def test_a_megabyte_zor_ini_of_wave_lines_starts_and_then_gets_real_time(self):
        ini = ini_text(TXDelayOn=50, TXDelayOff=50)
        pair = "Wave=0\r\nWave=65535\r\n"
        ini += pair * (((1 << 20) - len(ini)) // len(pair))
        keyer, shim = lines.start_keyer(self, ini=ini, env=dict(self.user.env(), **self.rtkit.env),
                                        user=(self.user.uid, self.user.gid))
        wait_started(keyer, shim)
        tid = rtkit_env.thread_named(keyer.proc.pid, rtkit_env.KEYER_THREAD)
        rtkit_env.wait_policy(keyer.proc.pid, tid, "SCHED_RR")
        # rtkit sets the policy before its answer comes back and the line is written.
        rtkit_env.said_granted(keyer)
        text = "TEST K"
        self.assert_keyed(keyer, shim, self.send_cw(keyer, shim, text), text)
        self.assert_abort_and_sigterm(keyer, shim)

    def test_sigxcpu_drops_the_keyer_thread_to_normal_priority_says_so_once_and_it_keys_on(self):
        keyer, shim, pid, tid = self.rt_keyer()
        text = "TEST DE DL1ABC K"
        before = self.send_cw(keyer, shim, text)
        shim.wait_events(lambda ev: lines.key_down_spans(ev[before:]), timeout=10, what="CW going")
        # What the kernel sends at the soft RLIMIT_RTTIME, to the process: only
        # the keyer thread takes it. Twice: told once.
        os.kill(pid, signal.SIGXCPU)
        rtkit_env.wait_policy(pid, tid, "SCHED_OTHER")
        os.kill(pid, signal.SIGXCPU)
        self.assert_keyed(keyer, shim, before, text)
        wait_until(lambda: VALVE in keyer.stderr_text(), what="the valve told")
        self.assertEqual(keyer.stderr_text().count(VALVE), 1, keyer.stderr_text())
        self.assertEqual(rtkit_env.policy(pid, tid)[0], "SCHED_OTHER")
        self.assert_abort_and_sigterm(keyer, shim)


if __name__ == "__main__":
    unittest.main()
