"""The keyer's own serial device (CUSE), in a kernel that has CUSE.

This machine's kernel may have none, so the test boots a small virtual machine
(tests/vm/zor-vm: Debian's kernel, this machine's files) and runs
inside_cuse_line.py there; its output is the machine's console. The host's
traced ioctls are kept in a results directory, named at the end when the
test fails.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


class CuseLineInVm(unittest.TestCase):
    def test_a_host_on_the_keyers_own_device(self):
        for name in ("ZOR_BIN", "ZOR_SHIM", "ZOR_VM_HOST"):
            if not os.environ.get(name):
                raise AssertionError(f"{name} is not set (run through ctest)")
        results = tempfile.mkdtemp(prefix="zor-vm-results-")
        env = dict(os.environ, ZOR_VM_OUT=results)
        passed = ["ZOR_BIN", "ZOR_SHIM", "ZOR_VM_HOST", "ZOR_VM_OUT", "PYTHONDONTWRITEBYTECODE"]
        command = [os.path.join(HERE, "zor-vm"), "--out", results, "--timeout", "280"]
        for name in passed:
            command += ["--env", name]
        command += ["--", sys.executable, "-m", "unittest", "-v", "inside_cuse_line"]
        run = subprocess.run(command, cwd=HERE, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, errors="replace", timeout=300)
        print(run.stdout)
        if run.returncode != 0:
            print(f"results in {results}")
        self.assertNotEqual(run.returncode, 125, "the virtual machine could not run (its reason above)")
        self.assertEqual(run.returncode, 0, "the test inside the virtual machine failed (above)")
        shutil.rmtree(results, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
