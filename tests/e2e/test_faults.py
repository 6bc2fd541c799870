"""The real keyer killed outright while it holds the transmitter on.

SIGKILL gives the program no chance to drop PTT itself; what drops RTS and
DTR then is the kernel, on the last close of a tty opened with HUPCL. So the
descriptor the keyer holds must carry HUPCL at the moment it is killed.
"""

import os
import signal
import tempfile
import termios
import unittest

import lines
from harness import DesktopTest, Keyer, wait_until


class KilledWhilePttOnTest(DesktopTest):
    def test_sigkill_with_ptt_on_leaves_a_tty_set_to_hang_up(self):
        shim = lines.ShimLines(tempfile.mkdtemp(prefix="zor-run-"))
        self.addCleanup(shim.close)
        shim.attach_com()
        # A fresh pty has neither flag, so finding them later is the keyer's doing.
        cflag = termios.tcgetattr(shim.slave)[2]
        self.assertFalse(cflag & (termios.HUPCL | termios.CLOCAL), "HUPCL or CLOCAL set before the keyer ran")
        keyer = Keyer(self.xvfb, self.pulse, workdir=shim.workdir, env=shim.env)
        self.addCleanup(keyer.stop)
        keyer.start()
        wait_until(lambda: keyer.title() == "Quorin ZOR", what="start-up")

        keyer.set_clipboard("{$QuorinZOR;1;4;}")
        events = shim.wait_events(lambda ev: [end for _, end in lines.ptt_intervals(ev)] == [None],
                                  timeout=5, what="RTS on from the PTT command")

        # The slave's termios belong to the terminal, not to a descriptor: read
        # through the test's own slave descriptor they are the keyer's.
        cflag = termios.tcgetattr(shim.slave)[2]
        self.assertTrue(cflag & termios.HUPCL, "HUPCL set while the keyer holds PTT")
        self.assertTrue(cflag & termios.CLOCAL, "CLOCAL set: carrier never blocks the port")

        pid = keyer.proc.pid
        keyer.signal(signal.SIGKILL)
        self.assertEqual(keyer.wait_exit(5), -signal.SIGKILL)
        with self.assertRaises(ProcessLookupError, msg="zor is gone"):
            os.kill(pid, 0)
        # Nothing of the keyer's ran after the signal: the last line write it
        # made left RTS on, so only the kernel's hang-up can release it.
        self.assertEqual(lines.ptt_intervals(shim.read_events()), lines.ptt_intervals(events))

        # This is as far as a pseudo-terminal can prove it. A pty has no modem
        # lines (the shim kept them inside the keyer's process, and they died
        # with it), and the test holds its own slave descriptor open, so the
        # keyer's close was not the last one and no hang-up happened. On a
        # serial port or USB adapter the keyer's descriptor is the only one,
        # and closing it with HUPCL set is what makes the kernel drop DTR and
        # RTS; that the keyer sets HUPCL is what this test can show.


if __name__ == "__main__":
    unittest.main()
