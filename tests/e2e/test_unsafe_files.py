"""Files that are not what their names say, on the real keyer.

A voice file whose header claims less than it holds, a ZOR.INI that is a FIFO,
a link to a device or a huge file, a voice file swapped for a FIFO while PTT
is on, a link planted where the new ZOR.INI is made, a ZOR.INI that is a link
or read-only. The radio's lines are watched through the line shim and the
sound on the sound server's null sink. After each case the keyer has ended,
the lines are at rest, and ZOR.INI is either as it was or a complete file.
"""

import os
import re
import signal
import stat
import struct
import tempfile
import unittest

import lines
from harness import DesktopTest, Keyer, wait_until
from test_voice import RATE, MonitorRecording, loud_stretch, write_tone

# ZOR.INI as the keyer writes it: ten CR LF lines in this order.
SETTINGS_FILE = re.compile(rb"\[Initialize\]\r\nInterfaceAddress=\d\r\nInterfaceMode=\d\r\nPTTDetect=\d\r\n"
                           rb"ShowDetails=\d\r\nTXDelayOn=\d+\r\nTXDelayOff=\d+\r\nWave=\d+\r\nX=-?\d+\r\nY=-?\d+\r\n")
EXIT = "{$QuorinZOR;1;9;}"


def configure(on, off):
    """A configuration command: the delays, the interface left as COM2."""
    return "{$QuorinZOR;1;0;%d;%d;1;2}" % (on, off)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sparse(path, size):
    """A file of that size whose blocks were never written: it takes no room on the disk."""
    with open(path, "wb") as f:
        f.truncate(size)


class UnsafeFilesTest(DesktopTest):
    def start(self, make=None, ini=None):
        """A keyer on COM2 through the shim; make(workdir) runs before it starts."""
        workdir = tempfile.mkdtemp(prefix="zor-run-")
        radio = lines.ShimLines(workdir)
        self.addCleanup(radio.close)
        radio.attach_com()
        if ini is not None:
            with open(os.path.join(workdir, "ZOR.INI"), "wb") as f:
                f.write(ini.encode("cp1252"))
        if make:
            make(workdir)
        keyer = Keyer(self.xvfb, self.pulse, workdir=workdir, env=radio.env)
        self.addCleanup(keyer.stop)
        keyer.start()
        return keyer, radio

    def end(self, keyer, radio, how=EXIT):
        """Ends the keyer by the exit command (or a signal) and checks it ended at rest."""
        if isinstance(how, str):
            keyer.set_clipboard(how)
        else:
            keyer.signal(how)
        self.assertEqual(keyer.wait_exit(10), 0, keyer.stderr_text())
        serial = radio.serial_events()
        self.assertTrue(serial, "the keyer never wrote the lines")
        self.assertEqual((serial[-1].dtr, serial[-1].rts), (0, 0), "lines not at rest at the end")

    def assertSettingsFile(self, path):
        self.assertRegex(read(path), SETTINGS_FILE, "ZOR.INI is not a complete settings file")

    def test_sound_stops_when_ptt_drops(self):
        # 4 s of tone behind a header that claims 1 s: PTT drops after 1 s,
        # and a VOX rig would go on transmitting whatever still plays.
        def make(workdir):
            path = os.path.join(workdir, "LONG.WAV")
            write_tone(path, seconds=4.0)
            with open(path, "r+b") as f:
                f.seek(4)
                f.write(struct.pack("<I", 36 + 2 * RATE))

        keyer, radio = self.start(make, ini="TXDelayOn=100\r\nTXDelayOff=100\r\n")
        recording = MonitorRecording(self.pulse)
        keyer.set_clipboard("{$QuorinZOR;1;2;LONG.WAV;0}")
        events = radio.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev)), timeout=10, what="a PTT span")
        recording.wait_past(1.5)  # the tone would still play for 2.9 s
        heard = loud_stretch(recording.samples())
        (start, end), = lines.ptt_intervals(events)
        self.assertAlmostEqual(end - start, 0.1 + 1.0 + 0.1, delta=0.1)
        self.assertIsNotNone(heard, "no sound on the sink's monitor")
        # From the message's start to PTT off, and not a moment longer.
        self.assertAlmostEqual(heard[0], 1.0 + 0.1, delta=0.15, msg="sound after PTT off")
        self.end(keyer, radio)
        self.assertSettingsFile(os.path.join(keyer.dir, "ZOR.INI"))

    def test_settings_file_that_is_no_file_is_named_and_left_alone(self):
        cases = {
            # A FIFO hung start-up in its open, and SIGTERM with it.
            "fifo": lambda d: os.mkfifo(os.path.join(d, "ZOR.INI")),
            # Read without end: the keyer grew to gigabytes.
            "device": lambda d: os.symlink("/dev/zero", os.path.join(d, "ZOR.INI")),
            # 3 GB on the disk's books, none of it written.
            "huge": lambda d: sparse(os.path.join(d, "ZOR.INI"), 3 << 30),
        }
        for name, make in cases.items():
            with self.subTest(name):
                keyer, radio = self.start(make)
                path = os.path.join(keyer.dir, "ZOR.INI")
                before = os.lstat(path)
                wait_until(lambda: "zor: ZOR.INI: " in keyer.stderr_text(), what="ZOR.INI named on standard error")
                line, = [l for l in keyer.stderr_text().splitlines() if l.startswith("zor: ZOR.INI: ")]
                self.assertTrue(line.endswith("built-in settings used"), line)
                # Start-up went on: the port was opened and put at rest.
                wait_until(lambda: radio.serial_events(), what="the lines put at rest at start-up")
                # A configuration command saves; the file is still left alone.
                keyer.set_clipboard(configure(300, 300))
                wait_until(lambda: (keyer.clipboard() or "") == "", what="the configuration command taken")
                self.end(keyer, radio, signal.SIGTERM)
                after = os.lstat(path)
                self.assertEqual((stat.S_IFMT(after.st_mode), after.st_size, after.st_ino),
                                 (stat.S_IFMT(before.st_mode), before.st_size, before.st_ino))
                if os.path.islink(path):
                    self.assertEqual(os.readlink(path), "/dev/zero")
                self.assertFalse(os.path.lexists(path + ".new"))

    def test_voice_file_swapped_for_a_fifo_during_the_on_delay(self):
        keyer, radio = self.start(lambda d: write_tone(os.path.join(d, "CQ.WAV")),
                                  ini="TXDelayOn=1000\r\nTXDelayOff=100\r\n")
        keyer.set_clipboard("{$QuorinZOR;1;2;CQ.WAV;0}")
        radio.wait_events(lambda ev: lines.ptt_intervals(ev)[-1:] and lines.ptt_intervals(ev)[-1][1] is None,
                          timeout=5, what="PTT on")
        cq = os.path.join(keyer.dir, "CQ.WAV")
        os.unlink(cq)
        os.mkfifo(cq)
        # The message has no length now: PTT drops after the off-delay.
        events = radio.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev)), timeout=5,
                                   what="PTT off, the keyer not blocked in the FIFO")
        (start, end), = lines.ptt_intervals(events)
        self.assertAlmostEqual(end - start, 1.0 + 0.1, delta=0.15)
        self.end(keyer, radio)
        self.assertTrue(stat.S_ISFIFO(os.lstat(cq).st_mode))
        self.assertSettingsFile(os.path.join(keyer.dir, "ZOR.INI"))

    def test_save_never_writes_through_a_planted_link(self):
        def make(workdir):
            with open(os.path.join(workdir, "victim"), "wb") as f:
                f.write(b"precious")
            os.symlink("victim", os.path.join(workdir, "ZOR.INI.new"))

        keyer, radio = self.start(make, ini="TXDelayOn=300\r\n")
        path = os.path.join(keyer.dir, "ZOR.INI")
        keyer.set_clipboard(configure(400, 250))
        wait_until(lambda: b"\r\nTXDelayOn=400\r\n" in read(path), what="the configuration saved")
        self.end(keyer, radio)
        self.assertEqual(read(os.path.join(keyer.dir, "victim")), b"precious")
        self.assertFalse(os.path.islink(path))
        self.assertSettingsFile(path)
        self.assertFalse(os.path.lexists(path + ".new"))

    def test_linked_settings_file_is_updated_at_its_target(self):
        def make(workdir):
            os.makedirs(os.path.join(workdir, "keep"))
            os.rename(os.path.join(workdir, "ZOR.INI"), os.path.join(workdir, "keep", "zor.ini"))
            os.symlink("keep/zor.ini", os.path.join(workdir, "ZOR.INI"))

        keyer, radio = self.start(make, ini="TXDelayOn=300\r\n")
        target = os.path.join(keyer.dir, "keep", "zor.ini")
        keyer.set_clipboard(configure(400, 250))
        wait_until(lambda: b"\r\nTXDelayOn=400\r\n" in read(target), what="the configuration saved at the target")
        self.end(keyer, radio)
        self.assertEqual(os.readlink(os.path.join(keyer.dir, "ZOR.INI")), "keep/zor.ini")
        self.assertSettingsFile(target)
        self.assertEqual(sorted(os.listdir(os.path.join(keyer.dir, "keep"))), ["zor.ini"])
        self.assertFalse(os.path.lexists(os.path.join(keyer.dir, "ZOR.INI.new")))

    def test_read_only_settings_file_is_a_write_failure(self):
        ini = "TXDelayOn=300\r\n"
        keyer, radio = self.start(lambda d: os.chmod(os.path.join(d, "ZOR.INI"), 0o444), ini=ini)
        path = os.path.join(keyer.dir, "ZOR.INI")

        def boxes():
            out = keyer.x("xdotool", "search", "--maxdepth", "1", "--onlyvisible", "--pid", str(keyer.proc.pid),
                          "--name", "Quorin ZOR")
            return len(out.split()) - 1  # the keyer's own window is one of them

        keyer.set_clipboard(configure(400, 250))
        wait_until(lambda: boxes() >= 1, what="the settings failure's message box")
        self.end(keyer, radio)
        self.assertEqual(read(path), ini.encode())
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o444)
        self.assertFalse(os.path.lexists(path + ".new"))


if __name__ == "__main__":
    unittest.main()
