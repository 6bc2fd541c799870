"""The keyer beside the clipboard managers of a Linux desktop.

A clipboard manager keeps a history of what was copied, and with its default
settings it puts the last text back the moment the clipboard is emptied. The
keyer empties the clipboard each time it takes a command, so a manager puts
the command straight back: each restore must not be taken for a new command
(the transmitter would key without end), while the logger sending the same
command again must still be heard. The manager's copy outlives the keyer: at
the next start it is there, and must not be carried out (an exit command put
back would end the next keyer at once).

Each manager runs with its own default settings in a home of its own.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import lines
from harness import ABORT_BUTTON, DesktopTest, read_log, require, terminate, wait_until

COMMAND = "{$QuorinZOR;1;1;E;100;0}"  # one dit: PTT, 250 ms, 60 ms key down, 250 ms, PTT off
EXIT = "{$QuorinZOR;1;9;}"
TEXT = "DL1ABC 599 001"  # what the manager holds at start where no command is
TOLD = "zor: A command on the clipboard from before the start was not carried out"


def told_count(keyer):
    return keyer.stderr_text().splitlines().count(TOLD)


class CountingOwner:
    """xclip holding a text, counting the requests it has served."""

    def __init__(self, env, text):
        self.served = 0
        self.proc = subprocess.Popen(["xclip", "-verbose", "-selection", "clipboard", "-i"], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.proc.stdin.write(text.encode("utf-8"))
        self.proc.stdin.close()
        threading.Thread(target=self._count, name="xclip-count", daemon=True).start()

    def _count(self):
        # "Waiting for selection request number N" comes before each request.
        for line in self.proc.stderr:
            if line.startswith(b"  Waiting for selection request number "):
                self.served = int(line.split()[-1]) - 1

    def end(self):
        terminate(self.proc)


class Manager:
    """A clipboard manager on the test's X display, in a process group of its own."""

    def __init__(self, display, argv, needs_session_bus=False):
        require(argv[0], *(("dbus-daemon",) if needs_session_bus else ()))
        self.dir = tempfile.mkdtemp(prefix="zor-manager-")
        home = os.path.join(self.dir, "home")
        runtime = os.path.join(self.dir, "run")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ, DISPLAY=display, HOME=home, XDG_RUNTIME_DIR=runtime,
                        XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local/share"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"), NO_AT_BRIDGE="1")
        for name in ("DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM", "LD_PRELOAD"):
            self.env.pop(name, None)
        self.log = open(os.path.join(self.dir, "manager.log"), "w+")
        self.procs = []
        if needs_session_bus:
            # A session bus of its own, for the manager and the services it
            # has the bus start (its history store).
            bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=self.env,
                                   stdout=subprocess.PIPE, stderr=self.log, text=True, start_new_session=True)
            self.procs.append(bus)
            self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
            if not self.env["DBUS_SESSION_BUS_ADDRESS"]:
                raise AssertionError("dbus-daemon gave no address")
        self.procs.append(subprocess.Popen(argv, env=self.env, stdout=self.log, stderr=subprocess.STDOUT,
                                           start_new_session=True))
        self.name = argv[0]

    def running(self):
        if self.procs[-1].poll() is not None:
            raise AssertionError(f"{self.name} ended: {self.log_text()}")
        return True

    def log_text(self):
        return read_log(self.log)

    def stop(self):
        # The manager first, then its bus; each group holds what that process started.
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait(5)
            if proc.stdout:
                proc.stdout.close()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class ManagerCases:
    """The cases, run beside one manager (MANAGER, SESSION_BUS in the subclass)."""

    def keyer_after(self, text):
        """The manager, text in its history, then the keyer, which finds text on the clipboard at start."""
        manager = Manager(self.xvfb.display, [self.MANAGER], needs_session_bus=self.SESSION_BUS)
        self.addCleanup(manager.stop)
        # A manager reads what a program copies once it is up (nobody else asks
        # this owner); one that came up too late for a copy gets the next.
        deadline = time.monotonic() + 60
        while True:
            owner = CountingOwner(manager.env, text)
            self.addCleanup(owner.end)
            try:
                wait_until(lambda: manager.running() and owner.served > 0, timeout=2, step=0.05)
                break
            except AssertionError:
                if time.monotonic() > deadline:
                    raise AssertionError(f"{self.MANAGER} never read the clipboard: {manager.log_text()}")
        # It takes a text into its history at its next look (parcellite looks
        # twice a second) and puts back only what it holds there.
        time.sleep(1.5)
        return lines.start_keyer(self)

    def test_a_command_there_before_the_start_is_not_carried_out(self):
        keyer, radio = self.keyer_after(COMMAND)
        wait_until(lambda: told_count(keyer) > 0, timeout=5, what="the operator to be told")
        time.sleep(3)  # five transmissions' time
        self.assertEqual(lines.ptt_intervals(radio.read_events()), [], "transmitted")
        self.assertEqual(told_count(keyer), 1, keyer.stderr_text())
        self.assertEqual(keyer.clipboard(), COMMAND)

    def test_a_restart_repeats_nothing_the_manager_put_back(self):
        keyer, radio = self.keyer_after(TEXT)
        for command in (COMMAND, EXIT):
            with self.subTest(command=command):
                keyer.set_clipboard(command)
                if command == EXIT:
                    self.assertEqual(keyer.wait_exit(), 0)
                else:
                    radio.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev)), timeout=5, what="the dit")
                # diodon puts back the command; parcellite, which looks twice
                # a second, may not have seen it and puts back what it had.
                restored = wait_until(lambda: keyer.clipboard() or None, timeout=5, what=f"{self.MANAGER} to restore")
                self.assertIn(restored, (COMMAND, EXIT, TEXT))
                keyer.stop()
                keyer, radio = lines.start_keyer(self)
                time.sleep(1.5)
                self.assertIsNone(keyer.proc.poll(), f"zor ended: {keyer.stderr_text()}")
                self.assertEqual(lines.ptt_intervals(radio.read_events()), [], "transmitted")
                self.assertEqual(told_count(keyer), 0 if restored == TEXT else 1, keyer.stderr_text())

    def test_a_command_acts_once_though_the_manager_puts_it_back(self):
        keyer, radio = self.keyer_after(TEXT)
        keyer.set_clipboard(COMMAND)
        radio.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev)), timeout=5, what="the dit to end")
        time.sleep(3)  # five transmissions' time
        events = radio.read_events()
        self.assertEqual(len(lines.key_down_spans(events)), 1, "key-down spans")
        self.assertEqual(len(lines.ptt_intervals(events)), 1, "transmissions")
        self.assertTrue(lines.ended(lines.ptt_intervals(events)), "PTT left on")
        # The manager did put it back (parcellite what it had seen), and the keyer left it there.
        self.assertIn(keyer.clipboard(), (COMMAND, TEXT))

    def test_the_logger_sending_the_same_command_again_is_heard_again(self):
        keyer, radio = self.keyer_after(TEXT)
        for n in (1, 2, 3):
            keyer.set_clipboard(COMMAND)
            radio.wait_events(lambda ev: len(lines.ptt_intervals(ev)) >= n and lines.ended(lines.ptt_intervals(ev)),
                              timeout=5, what=f"transmission {n} to end")
            wait_until(lambda: keyer.clipboard(), timeout=5, what=f"{self.MANAGER} to restore")
        time.sleep(1.5)
        self.assertEqual(len(lines.key_down_spans(radio.read_events())), 3)

    def test_the_abort_button_ends_a_loop_for_good(self):
        keyer, radio = self.keyer_after(TEXT)
        keyer.set_clipboard("{$QuorinZOR;1;1;E;100;1}")  # again after each 1 s pause
        radio.wait_events(lambda ev: len(lines.ptt_intervals(ev)) >= 2, timeout=6, what="the loop's second PTT")
        keyer.click(*ABORT_BUTTON)
        events = radio.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev)), timeout=3, what="PTT off")
        count = len(lines.ptt_intervals(events))
        time.sleep(2.5)  # two of the loop's pauses
        self.assertEqual(len(lines.ptt_intervals(radio.read_events())), count, "transmitted after Abort")


class ParcelliteTest(ManagerCases, DesktopTest):
    MANAGER = "parcellite"
    SESSION_BUS = False


class DiodonTest(ManagerCases, DesktopTest):
    MANAGER = "diodon"
    SESSION_BUS = True


if __name__ == "__main__":
    unittest.main()
