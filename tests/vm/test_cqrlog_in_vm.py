"""CQRLOG 2.5.2 on the keyer's own CUSE device, in a kernel that has CUSE.

CQRLOG drops a WinKeyer whose port answers no modem-line ioctl, so only the
keyer's CUSE line serves it, and this machine's kernel may have no CUSE. The
test makes CQRLOG's first run here (its databases: minutes under the virtual
machine's emulation, seconds here), then boots tests/vm/zor-vm and runs the
e2e test test_cqrlog_winkeyer there on a copy of that home, with
ZOR_REQUIRE_CUSE=1 (a pty under WINKEY fails it) and ZOR_EMULATED=1 (the
machine is emulated: its edges come later, the margins widen). Its output is
the machine's console.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "e2e")
sys.path.insert(0, E2E)

import cqrlog  # noqa: E402
from harness import Xvfb  # noqa: E402


class CqrlogInVm(unittest.TestCase):
    def test_cqrlog_keys_through_the_keyers_cuse_line(self):
        for name in ("ZOR_BIN", "ZOR_SHIM"):
            if not os.environ.get(name):
                raise AssertionError(f"{name} is not set (run through ctest)")
        # The results directory is the one the machine shares with this one
        # (its /tmp is a tmpfs of its own): the home goes there.
        results = tempfile.mkdtemp(prefix="zor-vm-results-")
        self.addCleanup(shutil.rmtree, results, True)
        xvfb = Xvfb()
        try:
            home = cqrlog.first_run(xvfb.display, parent=results)
        finally:
            xvfb.stop()
        env = dict(os.environ, ZOR_CQRLOG_HOME=home, ZOR_REQUIRE_CUSE="1", ZOR_EMULATED="1")
        passed = ["ZOR_BIN", "ZOR_SHIM", "ZOR_CQRLOG_HOME", "ZOR_REQUIRE_CUSE", "ZOR_EMULATED",
                  "PYTHONDONTWRITEBYTECODE"]
        command = [os.path.join(HERE, "zor-vm"), "--out", results, "--timeout", "1500", "--mem", "2048"]
        for name in passed:
            command += ["--env", name]
        command += ["--", sys.executable, "-m", "unittest", "-v", "test_cqrlog_winkeyer"]
        run = subprocess.run(command, cwd=E2E, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, errors="replace", timeout=1560)
        print(run.stdout)
        self.assertNotEqual(run.returncode, 125, "the virtual machine could not run (its reason above)")
        self.assertEqual(run.returncode, 0, "CQRLOG's test inside the virtual machine failed (above)")


if __name__ == "__main__":
    unittest.main()
