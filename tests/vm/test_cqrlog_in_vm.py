"""CQRLOG 2.5.2 on the keyer's own CUSE device, in a kernel that has CUSE.

CQRLOG drops a WinKeyer whose port answers no modem-line ioctl, so only the
keyer's CUSE line serves it, and this machine's kernel may have no CUSE. The
test makes CQRLOG's first run here (its databases: minutes under the virtual
machine's emulation, seconds here) into the results directory the machine
shares, then runs inside_cqrlog.py there: the e2e test test_cqrlog_winkeyer
on that home, on the keyer's own device. Its output is the machine's console.
"""

import os
import sys
import tempfile
import unittest

from vm import run_inside

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import cqrlog  # noqa: E402
from harness import Xvfb  # noqa: E402


class CqrlogInVm(unittest.TestCase):
    def test_cqrlog_keys_through_the_keyers_cuse_line(self):
        results = tempfile.mkdtemp(prefix="zor-vm-results-")
        xvfb = Xvfb()
        try:
            home = cqrlog.first_run(xvfb.display, parent=results)
        finally:
            xvfb.stop()
        os.rename(home, os.path.join(results, "cqrlog-home"))
        run_inside(self, "inside_cqrlog", results=results, mem=2048, timeout=1500)


if __name__ == "__main__":
    unittest.main()
