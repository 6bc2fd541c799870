"""Run inside tests/vm/zor-vm (a kernel with CUSE): the real keyer's own device.

`zor --headless` with WinKeyer=on and COM2 on the line shim, as the e2e tests
run it, links WINKEY to a device of its own (/dev/zor-winkey-<pid>). A C host
(winkey_host.c) opens WINKEY as CQRLOG's serial library does: terminal
settings, the modem lines read and DTR and RTS raised, each ioctl checked;
then host open answered with the version byte, and text it sends keyed on
COM2. The host's ioctls are traced (strace) into the results directory.
"""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import lines  # noqa: E402
from harness import wait_until  # noqa: E402
from netkeyer import HeadlessKeyer, decode  # noqa: E402


def link_target(path):
    try:
        return os.readlink(path)
    except OSError:
        return None


class CuseLineInside(unittest.TestCase):
    def test_a_cqrlog_like_host_on_the_keyers_own_device(self):
        host_program = os.environ.get("ZOR_VM_HOST")
        if not host_program or not os.access(host_program, os.X_OK):
            raise AssertionError("ZOR_VM_HOST does not name the built zor-vm-winkey-host")
        strace = shutil.which("strace")
        if strace is None:
            raise AssertionError("required tool not found: strace (run scripts/install-deps --test)")
        results = os.environ.get("ZOR_VM_OUT", "/tmp")

        keyer = HeadlessKeyer(ini="WinKeyer=on\r\n")
        self.addCleanup(keyer.stop)
        keyer.start()
        link = os.path.join(keyer.dir, "WINKEY")
        target = wait_until(lambda: link_target(link), timeout=30, what="the WINKEY link")
        self.assertTrue(target.startswith("/dev/zor-winkey-"), f"WINKEY -> {target}: not the keyer's own device")

        # The host runs without the shim: its modem-line ioctls reach the device.
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        trace = os.path.join(results, "host.strace")
        host = subprocess.run([strace, "-o", trace, "-e", "trace=openat,ioctl,read,write",
                               host_program, link, "TEST"],
                              env=env, capture_output=True, text=True, timeout=120)
        print(host.stdout, host.stderr, sep="\n")
        self.assertEqual(host.returncode, 0, f"the host saw failures:\n{host.stdout}{host.stderr}")

        events = keyer.lines.wait_events(
            lambda ev: len(lines.ptt_intervals(ev)) >= 1 and lines.ended(lines.ptt_intervals(ev)),
            timeout=90, what="the host's text keyed on COM2")
        start, end = lines.ptt_intervals(events)[-1]
        marks = [(down, up) for down, up in lines.key_down_spans(events) if start <= down and up <= end]
        self.assertEqual(decode(marks)[0], "TEST")

        keyer.stop()
        self.assertIsNone(link_target(link), "WINKEY outlived the keyer")
        self.assertFalse(os.path.exists(target), f"{target} outlived the keyer")


if __name__ == "__main__":
    unittest.main()
