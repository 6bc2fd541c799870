"""A USB adapter pulled out and plugged in again while the real keyer runs.

The adapter is a pseudo-terminal with the line shim's modem lines (lines.py)
under a name of its own that COM2 links to: pulled out, the pty and its name
go; plugged in again, a new pty stands under the same name, as
/dev/serial/by-id gives one. The keyer must
name the failure, try the port again every second, and be back within a
second of the adapter's return with the lines at rest, without a
configuration command from the logger.
"""

import os
import select
import tempfile
import time
import unittest

import lines
from harness import DesktopTest, Keyer, wait_until


class PortBackTest(DesktopTest):
    def test_an_adapter_plugged_in_again_is_in_use_within_a_second_with_the_lines_at_rest(self):
        radio = lines.ShimLines(tempfile.mkdtemp(prefix="zor-run-"))
        self.addCleanup(radio.close)
        radio.attach_com()
        # COM2 names the adapter through a link of its own, as /dev/serial/by-id
        # gives one, which goes when the adapter is pulled out (a pty number
        # is soon another's).
        link = os.path.join(radio.workdir, "COM2")
        adapter = os.path.join(radio.workdir, "usb-adapter")
        os.rename(link, adapter)
        os.symlink("usb-adapter", link)
        keyer = Keyer(self.xvfb, self.pulse, workdir=radio.workdir, env=radio.env)
        self.addCleanup(keyer.stop)
        keyer.start()
        wait_until(lambda: keyer.title() == "Quorin ZOR", what="start-up")

        os.remove(adapter)  # pulled out
        radio.close()
        keyer.set_clipboard("{$QuorinZOR;1;4;}")  # the next write meets it
        wait_until(lambda: "COM2 ./COM2 -> usb-adapter: " in keyer.stderr_text(), what="the failure told")
        wait_until(lambda: "COM2 ./COM2 -> usb-adapter: No such file or directory" in keyer.stderr_text(),
                   timeout=3, what="the try a second later telling its new reason")
        keyer.set_clipboard("{$QuorinZOR;1;8;}")
        wait_until(lambda: (keyer.clipboard() or "") == "", what="the abort taken")

        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        os.symlink(os.ttyname(slave), adapter)  # plugged in again
        plugged = time.monotonic()
        wait_until(lambda: "COM2 ./COM2 -> usb-adapter: open again, lines at rest" in keyer.stderr_text(), timeout=3,
                   what="the port back")
        self.assertLess(time.monotonic() - plugged, 1.5, "tried again every second")
        back = [e for e in radio.serial_events() if e.t >= plugged]
        self.assertTrue(back, "no line write after the return")
        self.assertEqual((back[-1].dtr, back[-1].rts), (0, 0), "the lines at rest")

        keyer.set_clipboard("{$QuorinZOR;1;4;}")
        radio.wait_events(lambda ev: [e for e in ev if isinstance(e, lines.SerialEvent) and e.t >= plugged
                                      and e.rts == 1], what="PTT on the adapter plugged in again")
        ready, _, _ = select.select([master], [], [], 2)
        self.assertTrue(ready and b"\x00" in os.read(master, 64), "the PTT command's byte on the new adapter")
        keyer.set_clipboard("{$QuorinZOR;1;8;}")

    def test_an_adapter_back_during_a_transmission_stays_at_rest(self):
        radio = lines.ShimLines(tempfile.mkdtemp(prefix="zor-run-"))
        self.addCleanup(radio.close)
        radio.attach_com()
        link = os.path.join(radio.workdir, "COM2")
        adapter = os.path.join(radio.workdir, "usb-adapter")
        os.rename(link, adapter)
        os.symlink("usb-adapter", link)
        keyer = Keyer(self.xvfb, self.pulse, workdir=radio.workdir, env=radio.env)
        self.addCleanup(keyer.stop)
        keyer.start()
        wait_until(lambda: keyer.title() == "Quorin ZOR", what="start-up")

        # TEST seven times at 100 characters a minute: about 10 s of CW, so
        # the cycle still runs when the adapter is back.
        keyer.set_clipboard("{$QuorinZOR;1;1;TEST TEST TEST TEST TEST TEST TEST;100;0}")
        radio.wait_events(lambda ev: any(isinstance(e, lines.SerialEvent) and e.dtr == 1 for e in ev),
                          what="the key down")
        sending = time.monotonic()
        os.remove(adapter)  # pulled out mid-message: the next key write meets it
        radio.close()
        wait_until(lambda: "COM2 ./COM2 -> usb-adapter: No such file or directory" in keyer.stderr_text(),
                   timeout=3, what="the try a second later")
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        os.symlink(os.ttyname(slave), adapter)  # plugged in again
        plugged = time.monotonic()
        wait_until(lambda: "COM2 ./COM2 -> usb-adapter: open again, lines at rest" in keyer.stderr_text(), timeout=3,
                   what="the port back")
        self.assertLess(time.monotonic() - sending, 8, "back while the message would still be sent")
        # The off-delay (250 ms) and more: nothing of the old transmission
        # reaches the fresh adapter, not PTT alone while the key lifts.
        time.sleep(1.0)
        back = [e for e in radio.serial_events() if e.t >= plugged]
        self.assertTrue(back, "the lines put at rest on the fresh adapter")
        self.assertEqual(sorted({(e.dtr, e.rts) for e in back}), [(0, 0)], "the fresh adapter stays at rest")


if __name__ == "__main__":
    unittest.main()
