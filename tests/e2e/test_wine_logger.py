"""A Windows logger run under Wine on the keyer's display.

Most contest loggers are Windows programs, and on a Linux station they run
under Wine. Wine answers the keyer's request for the clipboard, but now and
then leaves the answer unsent until its next clipboard activity; the keyer
must ask again rather than lose the command.

The logger here is a stand-in built with mingw-w64 (wine_logger.c): it sets
CF_TEXT from its window's thread as loggers do, commands in a row. Wine boots
a prefix of its own in a temporary directory first, which takes a while.
"""

import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

import lines
from harness import DesktopTest, read_log, require, terminate, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
MINGW = "x86_64-w64-mingw32-gcc"
PTT_ON = "{$QuorinZOR;1;4;}"
ABORT = "{$QuorinZOR;1;8;}"
COMMANDS = 140  # PTT on and abort in turn
INTERVAL_MS = 150  # three ticks apart: each command has a tick of its own even when asked again


class Wine:
    """A Wine prefix of its own on the test's display, and a stand-in program (C, in this folder) built for it."""

    def __init__(self, display, program="wine_logger", libraries=("-luser32",)):
        require("wine", "wineboot", "wineserver", MINGW)
        self.dir = tempfile.mkdtemp(prefix="zor-wine-")
        self.prefix = os.path.join(self.dir, "prefix")
        self.env = dict(os.environ, DISPLAY=display, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        # No prompt for Mono or Gecko, which a clipboard needs neither of.
                        WINEDLLOVERRIDES="mscoree,mshtml=", HOME=self.dir)
        for name in ("LD_PRELOAD", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)
        self.exe = os.path.join(self.dir, program + ".exe")
        built = subprocess.run([MINGW, "-O2", "-o", self.exe, os.path.join(HERE, program + ".c"), *libraries],
                               capture_output=True, text=True)
        if built.returncode != 0:
            raise AssertionError(f"{MINGW} failed: {built.stderr}")
        self.log = open(os.path.join(self.dir, "wine.log"), "w+")
        # The prefix's first boot: seconds on a quiet machine, much longer on a busy one.
        booted = subprocess.run(["wineboot", "--init"], env=self.env, stdout=self.log, stderr=subprocess.STDOUT,
                                timeout=240)
        if booted.returncode != 0:
            raise AssertionError(f"wineboot failed ({booted.returncode}): {self.log_text()}")

    def log_text(self):
        return read_log(self.log)

    def logger(self, count, interval_ms, *texts):
        return self.start(str(count), str(interval_ms), *texts)

    def start(self, *args):
        """The program with args, its standard output a pipe of lines."""
        return subprocess.Popen(["wine", self.exe, *args], env=self.env, stdout=subprocess.PIPE, stderr=self.log,
                                text=True)

    def stop(self):
        subprocess.run(["wineserver", "--kill"], env=self.env, stdout=self.log, stderr=subprocess.STDOUT, timeout=30)
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class LoggerOutput:
    """The stand-in program's lines as they come; `timed` has (time.monotonic(), line) of each."""

    def __init__(self, proc):
        self.proc = proc
        self.lines = []
        self.timed = []
        threading.Thread(target=self._read, name="wine-logger", daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\r\n")
            self.timed.append((time.monotonic(), line))
            self.lines.append(line)

    def has(self, line):
        if line in self.lines:
            return True
        if self.proc.poll() is not None:
            raise AssertionError(f"the stand-in logger ended ({self.proc.returncode}) after {self.lines[-3:]}")
        return False


class WineLoggerTest(DesktopTest):
    def test_every_command_of_a_windows_logger_acts_once(self):
        wine = Wine(self.xvfb.display)
        self.addCleanup(wine.stop)
        keyer, radio = lines.start_keyer(self, ini="TXDelayOn=1\nTXDelayOff=1\n")
        wait_until(lambda: keyer.title() == "Quorin ZOR", what="start-up")

        proc = wine.logger(COMMANDS, INTERVAL_MS, PTT_ON, ABORT)
        self.addCleanup(lambda: (terminate(proc), proc.stdout.close()))
        out = LoggerOutput(proc)
        # Wine's first window on a fresh prefix can take a while as well.
        wait_until(lambda: out.has("ready"), timeout=120, step=0.1, what="the stand-in logger's window")
        wait_until(lambda: out.has("done"), timeout=COMMANDS * INTERVAL_MS / 1000 * 3 + 30, step=0.1,
                   what="the stand-in logger's last command")
        self.assertEqual(len([line for line in out.lines if line.startswith("set ")]), COMMANDS)
        time.sleep(0.5)  # the last abort's tick

        # Each PTT command raised PTT once and each abort dropped it: one
        # transmission per pair, and one write of the lines per command (a
        # command acted on twice writes them twice).
        serial = radio.serial_events()
        intervals = lines.ptt_intervals(serial)
        self.assertEqual(len(intervals), COMMANDS // 2, f"transmissions; {wine.log_text()[-2000:]}")
        self.assertTrue(lines.ended(intervals), "PTT left on")
        first_on = next(i for i, e in enumerate(serial) if e.rts == 1)
        self.assertEqual(len(serial) - first_on, COMMANDS, "line writes from the first PTT on")

if __name__ == "__main__":
    unittest.main()
