"""Linux loggers drive the real keyer over cwdaemon's UDP protocol, headless.

The keyer is `zor --headless` with the line shim on COM2 and a port of its own
(netkeyer.py). TLF itself runs in a terminal of its own (tmux) with a
configuration pointing NETKEYER at that port, and its F1 is pressed; xlog runs
under Xvfb in a network namespace of its own, as it sends to port 6789 only;
CQRLOG's and so2sdr's ways of sending are played from a plain socket. Then every
datagram of the fuzz corpus goes to the real program, which must run on with
its lines at rest.
"""

import os
import pathlib
import shutil
import subprocess
import tempfile
import time
import unittest

import lines
import netkeyer
from harness import Xvfb, require, terminate, wait_until
from netkeyer import ESC, HeadlessKeyer, Logger

CORPUS = pathlib.Path(__file__).resolve().parent.parent / "fuzz" / "corpus" / "network"


class NetworkTest(unittest.TestCase):
    def keyer(self, ini=""):
        keyer = HeadlessKeyer(ini=ini)
        self.addCleanup(keyer.stop)
        return keyer.start()

    def logger(self, keyer):
        logger = Logger(keyer.port)
        self.addCleanup(logger.close)
        return logger

    def transmission(self, keyer, timeout=30.0, spans=1):
        """Waits until `spans` PTT spans have ended: (PTT spans, key-down spans inside PTT)."""
        events = keyer.lines.wait_events(
            lambda ev: len(lines.ptt_intervals(ev)) >= spans and lines.ended(lines.ptt_intervals(ev)),
            timeout=timeout, what="the transmission to end")
        return lines.ptt_intervals(events), lines.key_down_spans(events)

    def assertDotsAt(self, marks, wpm):
        """The dots are at wpm: their median to 1 ms, each to 3 ms.

        How exact each edge is belongs to `make bench`; here a wake-up late
        under the whole suite's load must not pass for a wrong speed, and
        3 ms is well inside the 5.7 ms between a dot at 30 and at 35 wpm.
        """
        dots = sorted(up - down for down, up in marks if up - down < 2 * 1.2 / wpm)
        self.assertTrue(dots, "no dot sent")
        self.assertAlmostEqual(dots[len(dots) // 2], 1.2 / wpm, delta=0.001, msg=f"the median dot at {wpm} wpm")
        for dot in dots:
            self.assertAlmostEqual(dot, 1.2 / wpm, delta=0.003, msg=f"a dot at {wpm} wpm")


class TlfTest(NetworkTest):
    """The real TLF, F1 pressed: its CQ message at its speed, in one PTT span."""

    CALL = "DL1ABC"
    WPM = 28

    def tlf(self, keyer):
        require("tlf", "tmux")
        work = tempfile.mkdtemp(prefix="zor-tlf-")
        self.addCleanup(shutil.rmtree, work, True)
        os.makedirs(os.path.join(work, "rules"))
        # TXDELAY is TLF's PTT lead (ESC d); 0 would ask for the key alone.
        with open(os.path.join(work, "logcfg.dat"), "w") as f:
            f.write(f"CALL={self.CALL}\nRULES=zortest\nNETKEYER\nNETKEYERHOST=127.0.0.1\n"
                    f"NETKEYERPORT={keyer.port}\nCWSPEED={self.WPM}\nTXDELAY=50\n")
        with open(os.path.join(work, "rules", "zortest"), "w") as f:
            f.write("CONTEST=qso\nLOGFILE=zortest.log\nF1=CQ TEST %\n")
        socket_name = f"zor-tlf-{os.getpid()}"
        tmux = ["tmux", "-L", socket_name]
        subprocess.run(tmux + ["-f", "/dev/null", "new-session", "-d", "-x", "100", "-y", "30", "-c", work, "tlf"],
                       check=True, env=dict(os.environ, TERM="xterm"))
        self.addCleanup(subprocess.run, tmux + ["kill-server"], check=False, capture_output=True)

        def screen():
            return subprocess.run(tmux + ["capture-pane", "-p"], capture_output=True, text=True).stdout

        return tmux, screen

    def test_f1_sends_tlfs_cq_message(self):
        keyer = self.keyer()
        tmux, screen = self.tlf(keyer)
        # TLF reads its country data, then waits for a key before its main screen.
        wait_until(lambda: "Press any key" in screen(), timeout=60, what="TLF's start-up")
        subprocess.run(tmux + ["send-keys", "Enter"], check=True)
        wait_until(lambda: f"S={self.WPM}" in screen(), timeout=20, what="TLF's main screen")
        subprocess.run(tmux + ["send-keys", "F1"], check=True)
        # TLF reset the keyer at its start (ESC 0): it must key all the same.
        ptt, marks = self.transmission(keyer)
        self.assertEqual(len(ptt), 1, f"one PTT span, not {ptt}")
        on, off = ptt[0]
        self.assertTrue(all(on < down and up < off for down, up in marks), "every element inside PTT")
        text, unit = netkeyer.decode(marks)
        self.assertEqual(text, f"CQ TEST {self.CALL}")
        self.assertDotsAt(marks, self.WPM)
        # TLF's TXDELAY=50 is the lead: from PTT on to the first element.
        self.assertAlmostEqual(marks[0][0] - on, 0.050, delta=0.002)
        self.assertTrue(netkeyer.at_rest(keyer.lines.read_events()))


class PrivateNetwork:
    """A network namespace of its own, loopback up: for a logger that sends to port 6789 only (xlog),
    so that neither it nor the keyer meets another run's port. Programs join it through `wrap`."""

    def __init__(self):
        require("unshare", "nsenter", "ip")
        if os.geteuid() != 0:
            raise AssertionError("a network namespace of its own (xlog sends to port 6789 only) needs root")
        self.holder = subprocess.Popen(["unshare", "--net", "--", "sh", "-c", "ip link set lo up && echo up && exec sleep 86400"],
                                       stdout=subprocess.PIPE)
        if self.holder.stdout.readline().strip() != b"up":
            raise AssertionError("no network namespace: unshare --net failed")
        self.wrap = ["nsenter", f"--net=/proc/{self.holder.pid}/ns/net", "--"]

    def stop(self):
        terminate(self.holder)
        self.holder.stdout.close()


class XlogTest(NetworkTest):
    """The real xlog's keyer, F1 pressed. xlog sends every request as an 80-byte C buffer
    (`1b 32 33 36 00 ...` for 36 wpm) and never ESC d."""

    CALL = "DL1ABC"
    WPM = 36

    def windows(self, display, name):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], capture_output=True,
                               text=True, env=dict(os.environ, DISPLAY=display)).stdout.split()
        return found

    def key(self, display, window, key):
        subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", key], check=True,
                       env=dict(os.environ, DISPLAY=display))

    def xlog(self, net, xvfb, home):
        proc = subprocess.Popen(net.wrap + ["xlog"], cwd=home, env=dict(os.environ, HOME=home, DISPLAY=xvfb.display),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(terminate, proc)
        return proc

    def configure(self, net, xvfb, home):
        """xlog's own configuration, written by a first run, with this station's call and speed."""
        proc = self.xlog(net, xvfb, home)
        setup = wait_until(lambda: self.windows(xvfb.display, "^xlog - setup$"), timeout=30, what="xlog's setup")
        self.key(xvfb.display, setup[0], "Return")
        main = wait_until(lambda: self.windows(xvfb.display, "^xlog$"), timeout=30, what="xlog's window")
        self.key(xvfb.display, main[0], "ctrl+q")
        leaving = wait_until(lambda: self.windows(xvfb.display, "^xlog - exiting$"), timeout=10,
                             what="xlog's exit question")
        self.key(xvfb.display, leaving[0], "Return")
        proc.wait(15)
        path = os.path.join(home, ".xlog", "xlog.cfg")
        with open(path) as f:
            cfg = f.read()
        self.assertIn("callsign=N0CALL\n", cfg)
        self.assertIn("speed=24\n", cfg)
        cfg = cfg.replace("callsign=N0CALL\n", f"callsign={self.CALL}\n").replace("speed=24\n", f"speed={self.WPM}\n")
        with open(path, "w") as f:
            f.write(cfg)

    def test_f1_goes_out_at_xlogs_speed_after_the_built_in_lead(self):
        require("xlog", "xdotool")
        net = PrivateNetwork()
        self.addCleanup(net.stop)
        keyer = HeadlessKeyer(port=6789, wrap=net.wrap)
        self.addCleanup(keyer.stop)
        keyer.start()
        xvfb = Xvfb()
        self.addCleanup(xvfb.stop)
        home = tempfile.mkdtemp(prefix="zor-xlog-")
        self.addCleanup(shutil.rmtree, home, True)
        self.configure(net, xvfb, home)

        self.xlog(net, xvfb, home)
        main = wait_until(lambda: self.windows(xvfb.display, "^xlog$"), timeout=30, what="xlog's window")
        # Opening the keyer sends its speed; F1 is its default, "cq de % % test".
        self.key(xvfb.display, main[0], "ctrl+r")
        window = wait_until(lambda: self.windows(xvfb.display, "^xlog - keyer$"), timeout=10, what="xlog's keyer")
        time.sleep(1.0)  # the speed goes out as the window is set up: before F1, as an operator's would
        self.key(xvfb.display, window[0], "F1")
        ptt, marks = self.transmission(keyer)
        self.assertEqual(len(ptt), 1, f"one PTT span, not {ptt}")
        text, _ = netkeyer.decode(marks)
        self.assertEqual(text, f"CQ DE {self.CALL} {self.CALL} TEST")
        self.assertDotsAt(marks, self.WPM)
        # No ESC d from xlog: the lead is UdpLead's built-in 50 ms, not TXDelayOn's 250.
        self.assertAlmostEqual(marks[0][0] - ptt[0][0], 0.050, delta=0.02)
        self.assertTrue(netkeyer.at_rest(keyer.lines.read_events()))


class PatternsTest(NetworkTest):
    def test_cqrlog_one_datagram_per_character_with_speed_changes_between(self):
        # CQRLOG sends a macro character by character, each behind its speed,
        # so that a speed change inside the text lands where it was typed.
        keyer = self.keyer()
        logger = self.logger(keyer)
        plan = [(ch, 25) for ch in "CQ DE "] + [(ch, 35) for ch in "DL1ABC"]
        for ch, wpm in plan:
            logger.send(ESC + b"2" + str(wpm).encode())
            logger.send(ch)
        ptt, marks = self.transmission(keyer)
        self.assertEqual(len(ptt), 1, f"one PTT span, not {ptt}")
        text, _ = netkeyer.decode(marks)
        self.assertEqual(text, "CQ DE DL1ABC")
        # C Q D E at 25 wpm (12 elements), D L 1 A B C at 35.
        self.assertDotsAt(marks[:12], 25)
        self.assertDotsAt(marks[12:], 35)

    def test_so2sdr_asks_esc_h_before_every_message_and_waits(self):
        keyer = self.keyer()
        logger = self.logger(keyer)
        for n, message in enumerate(["CQ", "TEST", "5NN"]):
            before = len(keyer.lines.serial_events())
            logger.send(ESC + b"h" + str(n).encode())
            sent = logger.send(message)
            reply = logger.reply(timeout=10)
            self.assertIsNotNone(reply, f"no reply to {message}")
            at, data = reply
            self.assertEqual(data, b"h" + str(n).encode() + b"\r\n")
            # The reply comes once the last element is up, and soon after.
            marks = lines.key_down_spans(keyer.lines.read_events()[before:])
            text, _ = netkeyer.decode(marks)
            self.assertEqual(text, message)
            self.assertGreater(at, marks[-1][1])
            self.assertLess(at - marks[-1][1], 0.05)
            self.assertGreater(marks[0][0], sent)
            # so2sdr sends its next message at once: type-ahead into the tail.
        self.transmission(keyer)
        self.assertTrue(netkeyer.at_rest(keyer.lines.read_events()))


class BadInputTest(NetworkTest):
    """Every datagram of the fuzz corpus to the real program: it runs on, lines at rest."""

    def datagrams(self):
        found = []
        for path in sorted(CORPUS.iterdir()):
            data = path.read_bytes()
            at = 0
            while at + 3 <= len(data):
                length = data[at + 2]
                found.append(data[at + 3:at + 3 + length])
                at += 3 + length
        return found

    def test_the_fuzz_corpus_leaves_the_keyer_running_with_the_lines_at_rest(self):
        datagrams = self.datagrams()
        self.assertGreater(len(datagrams), 1000, "the corpus holds a fuzzing minute's datagrams")
        keyer = self.keyer("TXDelayOn=1\r\nTXDelayOff=1\r\n")
        logger = self.logger(keyer)
        opened = self.open_files(keyer)
        skipped = 0
        for n, data in enumerate(datagrams):
            # An exit request is not bad input: the keyer would end, as asked.
            if data.rstrip(b"\r\n")[:2] == ESC + b"5":
                skipped += 1
                continue
            logger.send(data)
            if n % 200 == 0:
                time.sleep(0.01)
                self.assertTrue(keyer.running(), f"the keyer ended after datagram {n}: {keyer.stderr_text()}")
        # Whatever is still queued goes, then the lines must rest.
        logger.send(ESC + b"4")
        wait_until(lambda: netkeyer.at_rest(keyer.lines.read_events()), timeout=10, what="the lines at rest")
        time.sleep(0.5)
        self.assertTrue(keyer.running(), keyer.stderr_text())
        self.assertTrue(netkeyer.at_rest(keyer.lines.read_events()))
        self.assertEqual(self.open_files(keyer), opened, "no request opens a file or a device")
        self.assertLess(skipped, len(datagrams) // 10)

    @staticmethod
    def open_files(keyer):
        """The files and devices the keyer holds open (sockets, pipes and the like left out)."""
        fd_dir = f"/proc/{keyer.proc.pid}/fd"
        held = set()
        for fd in os.listdir(fd_dir):
            try:
                target = os.readlink(os.path.join(fd_dir, fd))
            except OSError:
                continue
            if target.startswith("/"):
                held.add(target)
        return held


if __name__ == "__main__":
    unittest.main()
