"""A parallel port's lines put at rest when the keyer is killed with the key down.

A tty drops DTR and RTS by itself when the keyer's descriptor closes; ppdev
leaves the registers as they were, so the keyer leaves a guard process at
open. The parallel port is the line shim's regular-file stand-in (lines.py);
the guard is a child of the real program and writes through the same shim, so
its writes appear in the same log.
"""

import os
import signal
import tempfile
import time
import unittest

import lines
from harness import DesktopTest, Keyer, wait_until

LPT1_INI = "[Initialize]\r\nInterfaceMode=2\r\nInterfaceAddress=1\r\n"
KEY_DOWN, REST = 0x07, 0x0A  # mode 2: PTT on with /SELECTIN cleared; PTT off, key up


def holders(path):
    """PIDs of the processes that have path open."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                if os.path.realpath(f"/proc/{pid}/fd/{fd}") == path:
                    found.append(int(pid))
                    break
        except OSError:
            continue
    return found


class PortGuardTest(DesktopTest):
    def start(self):
        radio = lines.ShimLines(tempfile.mkdtemp(prefix="zor-run-"))
        self.addCleanup(radio.close)
        radio.attach_lpt()
        with open(os.path.join(radio.workdir, "ZOR.INI"), "w") as f:
            f.write(LPT1_INI)
        keyer = Keyer(self.xvfb, self.pulse, workdir=radio.workdir, env=radio.env)
        self.addCleanup(keyer.stop)
        keyer.start()
        wait_until(lambda: keyer.title() == "Quorin ZOR", what="start-up")
        return radio, keyer

    def test_a_keyer_killed_with_the_key_down_leaves_the_port_at_rest(self):
        radio, keyer = self.start()
        port = os.path.realpath(radio.parport_path)
        guards = [pid for pid in holders(port) if pid != keyer.proc.pid]
        self.assertEqual(len(guards), 1, "one guard beside the keyer")
        # T at 20 characters a minute: the key is down for 900 ms.
        keyer.set_clipboard("{$QuorinZOR;1;1;T;20;0}")
        radio.wait_events(lambda ev: any(e.register == "control" and e.value == KEY_DOWN for e in ev
                                         if isinstance(e, lines.ByteEvent)), what="the key down")
        keyer.signal(signal.SIGKILL)
        killed = time.monotonic()
        keyer.wait_exit()
        radio.wait_events(lambda ev: [e for e in ev if isinstance(e, lines.ByteEvent) and e.t >= killed - 0.5
                                      and e.register == "control" and e.value == REST], what="the control register at rest")
        events = radio.read_events()
        controls = [e.value for e in events if isinstance(e, lines.ByteEvent) and e.register == "control"]
        self.assertEqual(controls[-1], REST, "the last control write is the rest value")
        self.assertEqual([e.value for e in events if isinstance(e, lines.ByteEvent) and e.register == "data"][-1], 0x00)
        wait_until(lambda: not holders(port), timeout=5, what="the guard gone with the port")
        self.assertEqual(controls.count(REST) - controls[:controls.index(KEY_DOWN)].count(REST), 1,
                         "the guard writes the rest once, nothing else")

    def test_an_orderly_end_leaves_the_port_to_the_keyer_alone(self):
        radio, keyer = self.start()
        port = os.path.realpath(radio.parport_path)
        keyer.set_clipboard("{$QuorinZOR;1;4;}")  # PTT held
        radio.wait_events(lambda ev: any(isinstance(e, lines.ByteEvent) and e.register == "control" and e.value == 0x0F
                                         for e in ev), what="PTT on")
        keyer.signal(signal.SIGTERM)
        self.assertEqual(keyer.wait_exit(), 0)
        wait_until(lambda: not holders(port), timeout=5, what="the guard gone with the port")
        after_exit = len(radio.read_events())
        time.sleep(0.3)
        events = radio.read_events()
        self.assertEqual(len(events), after_exit, "nothing written once the keyer has gone")
        self.assertEqual([e.value for e in events if isinstance(e, lines.ByteEvent) and e.register == "control"][-1],
                         REST, "the keyer's own shut-down put the lines at rest")


if __name__ == "__main__":
    unittest.main()
