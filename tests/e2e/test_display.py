"""The keyer and its display: none at all, one that dies, one that stops.

The keyer runs on a thread of its own, so the window's troubles must never
reach the radio: a stopped X server delays no key edge, and a lost one still
lets the keyer put its lines at rest and save its settings before it ends.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import types
import unittest

import lines
import morse
from harness import DesktopTest, Keyer, Xvfb, terminate, wait_until

LPT1_INI = "[Initialize]\r\nInterfaceMode=2\r\nInterfaceAddress=1\r\nShowDetails=1\r\n"


def ini_is_complete(path):
    with open(path, "rb") as f:
        text = f.read().decode("cp1252")
    return text.startswith("[Initialize]\r\n") and text.endswith("\r\n") and "InterfaceMode=2\r\n" in text


class NoDisplayTest(unittest.TestCase):
    def run_zor(self, env):
        binary = os.environ["ZOR_BIN"]
        return subprocess.run([binary], env=env, capture_output=True, text=True, timeout=20)

    def test_without_a_display_one_line_names_display_and_headless(self):
        for display in (None, ":987"):
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            if display:
                env["DISPLAY"] = display
            done = self.run_zor(env)
            self.assertEqual(done.returncode, 1, done.stderr)
            said = done.stderr.strip().splitlines()
            self.assertEqual(len(said), 1, done.stderr)
            self.assertIn("DISPLAY", said[0])
            self.assertIn("--headless", said[0])


    def test_headless_says_each_message_line_once(self):
        workdir = tempfile.mkdtemp(prefix="zor-run-")
        self.addCleanup(shutil.rmtree, workdir, True)
        # A COM2 link to nothing: the port's failure is a message-line text.
        os.symlink("/nonexistent/ttyUSB9", os.path.join(workdir, "COM2"))
        with open(os.path.join(workdir, "ZOR.INI"), "wb") as f:
            f.write(b"[Initialize]\r\nUdpPort=0\r\n")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        err = open(os.path.join(workdir, "stderr"), "w+")
        self.addCleanup(err.close)
        proc = subprocess.Popen([os.environ["ZOR_BIN"], "--headless", "--dir", workdir], env=env,
                                stdout=subprocess.DEVNULL, stderr=err)
        self.addCleanup(terminate, proc)

        def said():
            err.flush()
            with open(err.name) as f:
                return [line for line in f.read().splitlines() if "COM2" in line]

        wait_until(said, timeout=10, what="the port's failure on standard error")
        time.sleep(0.3)
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(10), 0)
        self.assertEqual(len(said()), 1, said())

    def test_dir_is_the_station_wherever_the_keyer_runs(self):
        # The keyer stays in the directory it was started in: ZOR.INI (in its
        # own letter case) and the port link are the station directory's.
        station, elsewhere, logs = (tempfile.mkdtemp(prefix=p) for p in ("zor-station-", "zor-cwd-", "zor-log-"))
        for d in (station, elsewhere, logs):
            self.addCleanup(shutil.rmtree, d, True)
        os.symlink("/nonexistent/ttyUSB9", os.path.join(station, "COM2"))
        with open(os.path.join(station, "zor.ini"), "wb") as f:
            f.write(b"[Initialize]\r\nUdpPort=0\r\nTXDelayOn=333\r\n")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        err = open(os.path.join(logs, "stderr"), "w+")
        self.addCleanup(err.close)
        proc = subprocess.Popen([os.environ["ZOR_BIN"], "--headless", "--dir", station], cwd=elsewhere, env=env,
                                stdout=subprocess.DEVNULL, stderr=err)
        self.addCleanup(terminate, proc)

        def said():
            err.flush()
            with open(err.name) as f:
                return [line for line in f.read().splitlines() if "COM2" in line]

        wait_until(said, timeout=10, what="the port's failure on standard error")
        self.assertIn("./COM2 -> /nonexistent/ttyUSB9", said()[0])
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(10), 0)
        self.assertEqual(sorted(os.listdir(station)), ["COM2", "zor.ini"])
        self.assertEqual(os.listdir(elsewhere), [])
        with open(os.path.join(station, "zor.ini"), "rb") as f:
            saved = f.read()
        self.assertIn(b"TXDelayOn=333\r\n", saved)
        self.assertIn(b"InterfaceMode=", saved)


class DisplayTroubleTest(DesktopTest):
    def keyer_on(self, xvfb, ini):
        host = types.SimpleNamespace(xvfb=xvfb, pulse=self.pulse, addCleanup=self.addCleanup)
        return lines.start_keyer(host, ini=ini, com=None, lpt="LPT1")

    def test_lost_display_shuts_down_with_the_lines_at_rest(self):
        xvfb = Xvfb()
        self.addCleanup(xvfb.stop)
        keyer, radio = self.keyer_on(xvfb, LPT1_INI)
        keyer.set_clipboard("{$QuorinZOR;1;4;}")
        radio.wait_events(lambda ev: lines.parallel_ptt_intervals(ev) and
                          not lines.ended(lines.parallel_ptt_intervals(ev)), timeout=5, what="PTT on LPT1")
        os.unlink(os.path.join(keyer.dir, "ZOR.INI"))
        xvfb.proc.kill()
        code = keyer.wait_exit(15)
        self.assertNotEqual(code, 0, "a lost display is no normal end")
        self.assertGreater(code, 0, "ended by its own exit, not by a signal")
        events = radio.read_events()
        self.assertTrue(lines.ended(lines.parallel_ptt_intervals(events)), "PTT dropped before the end")
        self.assertTrue(ini_is_complete(os.path.join(keyer.dir, "ZOR.INI")), "settings saved whole")
        self.assertIn("lines are at rest", keyer.stderr_text())

    def test_stopped_display_moves_no_key_edge(self):
        text = "CQ TEST CQ"
        speed = 100
        unit = (6000 // speed) / 1000.0
        keyer, radio = self.keyer_on(self.xvfb, LPT1_INI)
        keyer.set_clipboard(f"{{$QuorinZOR;1;1;{text};{speed};0}}")
        radio.wait_events(lambda ev: len(lines.parallel_key_down_spans(ev)) >= 2, timeout=5, what="keying")
        self.xvfb.proc.send_signal(signal.SIGSTOP)
        try:
            time.sleep(2.0)
        finally:
            self.xvfb.proc.send_signal(signal.SIGCONT)
        events = radio.wait_events(lambda ev: lines.ended(lines.parallel_ptt_intervals(ev)), timeout=20,
                                   what="the message sent")
        seen = []
        for down, up in lines.parallel_key_down_spans(events):
            seen += [(down, True), (up, False)]
        expected = morse.edges(morse.units(text))
        self.assertEqual([d for _, d in seen], [d for _, d in expected])
        first = seen[0][0]
        errors = [abs(t - (first + n * unit)) * 1000.0 for (t, _), (n, _) in zip(seen, expected)]
        self.assertGreater(seen[-1][0] - first, 2.5, "the stop fell inside the message")
        self.assertLess(max(errors), 0.5, f"edge errors (ms): {errors}")

    def test_sigterm_while_the_display_is_stopped_ends_the_keyer(self):
        xvfb = Xvfb()
        self.addCleanup(xvfb.stop)
        keyer, radio = self.keyer_on(xvfb, LPT1_INI)
        keyer.set_clipboard("{$QuorinZOR;1;1;CQ CQ CQ TEST;100;0}")
        radio.wait_events(lambda ev: lines.parallel_key_down_spans(ev), timeout=5, what="keying")
        xvfb.proc.send_signal(signal.SIGSTOP)
        self.addCleanup(lambda: xvfb.proc.send_signal(signal.SIGCONT))
        keyer.signal(signal.SIGTERM)
        keyer.wait_exit(15)
        events = radio.read_events()
        self.assertTrue(lines.ended(lines.parallel_ptt_intervals(events)), "PTT dropped")
        self.assertTrue(ini_is_complete(os.path.join(keyer.dir, "ZOR.INI")))


if __name__ == "__main__":
    unittest.main()
