"""The line shim on its own, then the real keyer's serial lines through it."""

import os
import shutil
import subprocess
import tempfile
import termios
import time
import unittest

import lines
from harness import DesktopTest, wait_until

DTR, RTS, CTS = termios.TIOCM_DTR, termios.TIOCM_RTS, termios.TIOCM_CTS
TIOCM_LOOP = 0x8000  # <asm-generic/termios.h>; Python lacks it


class Probe:
    """zor-shim-probe under the shim, one command and answer at a time."""

    def __init__(self, shim_lines):
        self.proc = subprocess.Popen([lines.probe_path()], cwd=shim_lines.workdir,
                                     env=dict(os.environ, **shim_lines.env), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)

    def __call__(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        if not answer:
            raise AssertionError(f"zor-shim-probe gave no answer to {command!r}")
        return answer

    def ok(self, command):
        answer = self(command)
        if not answer.startswith("ok"):
            raise AssertionError(f"{command!r} answered {answer!r}")
        return [int(v) for v in answer.split()[1:]]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(5)
        self.proc.stdout.close()


class ShimTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zor-shim-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.lines = lines.ShimLines(self.dir).attach_com("COM2").attach_lpt("LPT1")
        self.addCleanup(self.lines.close)
        self.probe = Probe(self.lines)
        self.addCleanup(self.probe.close)

    def test_modem_lines_are_kept_and_every_write_is_logged_in_order(self):
        before = time.monotonic()
        fd, = self.probe.ok("open COM2")
        self.probe.ok(f"raw {fd}")
        self.assertEqual(self.probe.ok(f"mget {fd}"), [DTR | RTS], "a fresh open has both lines up")
        for command, lines_after in ((f"mset {fd} 0", 0), (f"mset {fd} 0", 0), (f"mbis {fd} {RTS}", RTS),
                                     (f"mbis {fd} {DTR}", DTR | RTS), (f"mbic {fd} {DTR}", RTS),
                                     (f"mset {fd} {DTR | CTS}", DTR)):
            with self.subTest(command=command):
                self.probe.ok(command)
                self.assertEqual(self.probe.ok(f"mget {fd}"), [lines_after])
        # A call that touches neither DTR nor RTS writes no line.
        self.probe.ok(f"mbis {fd} {TIOCM_LOOP}")
        after = time.monotonic()

        events = self.lines.read_events()
        self.assertEqual([(e.dtr, e.rts) for e in events], [(0, 0), (0, 0), (0, 1), (1, 1), (0, 1), (1, 0)])
        self.assertEqual(self.lines.log_lines()[0].split()[1:], ["serial", "dtr", "0", "rts", "0"])
        times = [e.t for e in events]
        self.assertEqual(times, sorted(times))
        self.assertTrue(before <= times[0] and times[-1] <= after, "log times are time.monotonic() times")

    def test_other_calls_reach_the_pty_and_a_new_open_starts_afresh(self):
        fd, = self.probe.ok("open COM2")
        self.assertEqual(len(self.probe.ok(f"winsz {fd}")), 2)
        self.probe.ok(f"write {fd} 0")
        wait_until(lambda: b"".join(d for _, d in self.lines.received()) == b"\x00", timeout=2,
                   what="the zero byte at the pty master")
        self.probe.ok(f"mset {fd} 0")
        self.probe.ok(f"close {fd}")
        fd, = self.probe.ok("open COM2")
        self.assertEqual(self.probe.ok(f"mget {fd}"), [DTR | RTS])

    def test_cts_changes_from_the_control_file(self):
        self.lines.cts_change(5)  # before the open: not this port's
        fd, = self.probe.ok("open COM2")
        self.assertEqual(self.probe.ok(f"icount {fd}"), [0])
        self.assertEqual(self.probe.ok(f"mget {fd}")[0] & CTS, 0)
        self.lines.cts_change()
        self.assertEqual(self.probe.ok(f"icount {fd}"), [1])
        self.assertEqual(self.probe.ok(f"mget {fd}")[0] & CTS, CTS)
        self.lines.cts_change(2)
        self.assertEqual(self.probe.ok(f"mget {fd}")[0] & CTS, CTS, "two changes toggle CTS back")
        self.assertEqual(self.probe.ok(f"icount {fd}"), [3])
        self.assertEqual(self.probe.ok(f"icount {fd}"), [3], "a read takes nothing away")
        self.assertEqual(self.lines.read_events(), [], "inputs write no line")

    def test_parallel_port_acts_as_ppdev(self):
        fd, = self.probe.ok("open LPT1")
        self.assertEqual(self.probe(f"pwcontrol {fd} 0x0F"), "err EINVAL", "registers need the claim")
        self.probe.ok(f"pexcl {fd}")
        self.probe.ok(f"pclaim {fd}")
        self.assertEqual(self.probe(f"pexcl {fd}"), "err EINVAL", "PPEXCL only before the claim")
        self.assertEqual(self.probe(f"pclaim {fd}"), "err EINVAL")
        self.probe.ok(f"pwcontrol {fd} 0x0F")
        self.probe.ok(f"pwdata {fd} 0x00")
        self.probe.ok(f"pwcontrol {fd} 0x37")
        self.assertEqual(self.probe.ok(f"prcontrol {fd}"), [0x07], "only the low four bits read back")
        self.assertEqual(self.probe.ok(f"prstatus {fd}"), [0x00])
        self.lines.error_input(True)
        self.assertEqual(self.probe.ok(f"prstatus {fd}"), [0x08])
        self.lines.error_input(False)
        self.assertEqual(self.probe.ok(f"prstatus {fd}"), [0x00])
        self.probe.ok(f"prelease {fd}")
        self.assertEqual(self.probe(f"prelease {fd}"), "err EINVAL")

        self.assertEqual([(e.register, e.value) for e in self.lines.read_events()],
                         [("control", 0x0F), ("data", 0x00), ("control", 0x37)])
        self.assertEqual([line.split()[1:] for line in self.lines.log_lines()],
                         [["control", "0x0F"], ["data", "0x00"], ["control", "0x37"]])

        # Any other file is left to the kernel.
        other = os.path.join(self.dir, "other.dev")
        open(other, "wb").close()
        fd, = self.probe.ok(f"open {other}")
        self.assertEqual(self.probe(f"pclaim {fd}"), "err ENOTTY")


class SpanTest(unittest.TestCase):
    def test_spans_of_ptt_and_key(self):
        S = lines.SerialEvent
        events = [S(0.0, 0, 0), S(1.0, 0, 1), S(1.2, 1, 1), S(1.3, 0, 1), S(1.3, 0, 1), S(1.8, 0, 0),
                  S(2.0, 1, 0), S(2.5, 0, 1)]
        self.assertEqual(lines.ptt_intervals(events), [(1.0, 1.8), (2.5, None)])
        self.assertEqual(lines.key_down_spans(events), [(1.2, 1.3)], "DTR without RTS is no key")

        B = lines.ByteEvent
        control = [B(0.0, "control", 0x0A), B(1.0, "control", 0x0F), B(1.1, "data", 0x00),
                   B(1.2, "control", 0x07), B(1.3, "control", 0x0F), B(1.8, "control", 0x0A)]
        self.assertEqual(lines.parallel_ptt_intervals(control), [(1.0, 1.8)])
        self.assertEqual(lines.parallel_key_down_spans(control), [(1.2, 1.3)])


class KeyerSerialLinesTest(DesktopTest):
    def test_start_up_drops_the_lines_and_a_cw_e_keys_inside_ptt(self):
        keyer, shim = lines.start_keyer(self)
        wait_until(lambda: keyer.title() == "Quorin ZOR", what="start-up")
        startup = shim.read_events()
        self.assertIn((0, 0), [(e.dtr, e.rts) for e in startup], "start-up writes serial dtr 0 rts 0")
        self.assertEqual(lines.ptt_intervals(startup), [])

        keyer.set_clipboard("{$QuorinZOR;1;1;E;100;0}")
        events = shim.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev)),
                                  timeout=5, what="one PTT interval, ended")
        (ptt_on, ptt_off), = lines.ptt_intervals(events)
        keyed = lines.key_down_spans(events)
        self.assertEqual(len(keyed), 1, events)
        key_down, key_up = keyed[0]
        # Generous bounds on a shared machine: the benchmark measures them.
        self.assertAlmostEqual(key_down - ptt_on, 0.250, delta=0.060, msg="TXDelayOn before the key")
        self.assertAlmostEqual(key_up - key_down, 0.060, delta=0.015, msg="one dot at 100 characters a minute")
        self.assertAlmostEqual(ptt_off - key_up, 0.500, delta=0.060, msg="PTT held after the key")
        self.assertTrue(any(ptt_on <= t and b"\x00" in data for t, data in shim.received()),
                        "PTT on writes a zero byte to the transmit register")

    def test_parallel_port_keys_through_ppdev(self):
        keyer, shim = lines.start_keyer(self, ini="InterfaceMode=2\r\nInterfaceAddress=1\r\n", com=None, lpt="LPT1")
        wait_until(lambda: keyer.title() == "Quorin ZOR", what="start-up")
        self.assertEqual([e.value for e in shim.control_events()], [0x0A], "start-up drops PTT: control 0x0A")

        keyer.set_clipboard("{$QuorinZOR;1;1;E;100;0}")
        events = shim.wait_events(lambda ev: lines.ended(lines.parallel_ptt_intervals(ev)),
                                  timeout=5, what="one parallel PTT interval, ended")
        self.assertEqual([(e.register, e.value) for e in events],
                         [("control", 0x0A), ("control", 0x0F), ("data", 0x00), ("control", 0x07),
                          ("control", 0x0F), ("control", 0x0A)])
        (key_down, key_up), = lines.parallel_key_down_spans(events)
        self.assertAlmostEqual(key_up - key_down, 0.060, delta=0.015)


if __name__ == "__main__":
    unittest.main()
