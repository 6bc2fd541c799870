"""Run inside tests/vm/zor-vm (a kernel with CUSE): CQRLOG on the keyer's own device.

The e2e test test_cqrlog_winkeyer, with the home CQRLOG's first run made
outside (cqrlog-home in the shared results directory), a pty under WINKEY
taken as a failure, and the margins of an emulated machine.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
os.environ["ZOR_CQRLOG_HOME"] = os.path.join(os.environ["ZOR_VM_OUT"], "cqrlog-home")
os.environ["ZOR_REQUIRE_CUSE"] = "1"
os.environ["ZOR_EMULATED"] = "1"

from test_cqrlog_winkeyer import CqrlogWinKeyerTest  # noqa: E402,F401

if __name__ == "__main__":
    unittest.main()
