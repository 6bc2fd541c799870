"""The keyer's own serial device (CUSE), in a kernel that has CUSE.

This machine's kernel may have none, so the test boots a small virtual machine
(tests/vm/zor-vm: Debian's kernel, this machine's files) and runs
inside_cuse_line.py there; its output is the machine's console. The host's
traced ioctls are kept in a results directory, named at the end when the
test fails.
"""

import unittest

from vm import run_inside


class CuseLineInVm(unittest.TestCase):
    def test_a_host_on_the_keyers_own_device(self):
        run_inside(self, "inside_cuse_line")


if __name__ == "__main__":
    unittest.main()
