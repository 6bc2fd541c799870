"""Two keyers on one station directory, or on one port through two directories.

The menu entry and the user service both start the keyer on the same
directory; two directories may name the same adapter. The second keyer must
end at once with one line naming the running one, touching no line, while
the first one's transmission (here PTT held by the PTT command) goes on.
The ports are the line shim's (lines.py): both keyers log to one file, so a
single write of the second would show.
"""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import lines
from harness import DesktopTest, Keyer, wait_until

LPT1_INI = "[Initialize]\r\nInterfaceMode=2\r\nInterfaceAddress=1\r\n"


class TwoKeyersTest(DesktopTest):
    def first_keyer(self, lpt):
        radio = lines.ShimLines(tempfile.mkdtemp(prefix="zor-run-"))
        self.addCleanup(radio.close)
        if lpt:
            radio.attach_lpt()
            with open(os.path.join(radio.workdir, "ZOR.INI"), "w") as f:
                f.write(LPT1_INI)
        else:
            radio.attach_com()
        keyer = Keyer(self.xvfb, self.pulse, workdir=radio.workdir, env=radio.env)
        self.addCleanup(keyer.stop)
        keyer.start()
        wait_until(lambda: keyer.title() == "Quorin ZOR", what="start-up")
        keyer.set_clipboard("{$QuorinZOR;1;4;}")  # PTT held
        if lpt:
            radio.wait_events(lambda ev: any(isinstance(e, lines.ByteEvent) and e.register == "control"
                                             and e.value == 0x0F for e in ev), what="PTT on")
        else:
            radio.wait_events(lambda ev: any(isinstance(e, lines.SerialEvent) and e.rts == 1 for e in ev),
                              what="PTT on")
        return radio, keyer

    def second_keyer(self, radio, workdir):
        """Runs a second keyer to its end: (exit status, standard error)."""
        env = dict(self.pulse.env, DISPLAY=self.xvfb.display, **radio.env)
        env.pop("QT_QPA_PLATFORM", None)
        out = subprocess.run([os.environ["ZOR_BIN"]], cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=20)
        return out.returncode, out.stderr.decode()

    def check_untouched(self, radio, keyer, before, status, stderr, expected_line):
        self.assertEqual(status, 3, "the second keyer's exit status")
        # Its one line is the last; what it said before is start-up's own
        # (the priority it was given), never about the port.
        said = stderr.splitlines()
        self.assertEqual(said[-1:], [f"zor: {expected_line}"], "one line naming the running keyer")
        self.assertEqual([line for line in said if "in use" in line or "COM" in line or "LPT" in line],
                         said[-1:], "nothing else about the port or the directory")
        self.assertEqual(radio.read_events(), before, "the second keyer wrote no line")
        # The first one's transmission is still its own: the abort ends it.
        self.assertIsNone(keyer.proc.poll(), "the first keyer runs on")
        count = len(before)
        keyer.set_clipboard("{$QuorinZOR;1;8;}")
        radio.wait_events(lambda ev: len(ev) > count, what="the first keyer's abort on its port")

    def test_a_second_keyer_on_the_same_directory_ends_at_once(self):
        for lpt in (False, True):
            with self.subTest(port="LPT1" if lpt else "COM2"):
                radio, keyer = self.first_keyer(lpt)
                try:
                    before = radio.read_events()
                    status, stderr = self.second_keyer(radio, radio.workdir)
                    self.check_untouched(radio, keyer, before, status, stderr,
                                         f"the station directory {os.path.realpath(radio.workdir)} is in use by "
                                         f"another keyer (PID {keyer.proc.pid}); this keyer ends")
                finally:
                    keyer.stop()

    def test_a_second_keyer_on_the_same_port_from_another_directory_ends_at_once(self):
        for lpt in (False, True):
            with self.subTest(port="LPT1" if lpt else "COM2"):
                radio, keyer = self.first_keyer(lpt)
                try:
                    other = tempfile.mkdtemp(prefix="zor-run-")
                    self.addCleanup(shutil.rmtree, other, True)
                    name = "LPT1" if lpt else "COM2"
                    target = os.path.realpath(os.path.join(radio.workdir, name))
                    os.symlink(target, os.path.join(other, name))
                    if lpt:
                        shutil.copy(os.path.join(radio.workdir, "ZOR.INI"), other)
                    before = radio.read_events()
                    status, stderr = self.second_keyer(radio, other)
                    self.check_untouched(radio, keyer, before, status, stderr,
                                         f"{name} ./{name} -> {target}: in use by another keyer "
                                         f"(PID {keyer.proc.pid}); this keyer ends")
                finally:
                    keyer.stop()

if __name__ == "__main__":
    unittest.main()
