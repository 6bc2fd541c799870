"""Runs a test module inside tests/vm/zor-vm and reports how it went."""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PASSED = ["ZOR_BIN", "ZOR_SHIM", "ZOR_VM_HOST", "ZOR_VM_OUT", "PYTHONDONTWRITEBYTECODE", "ASAN_OPTIONS",
          "UBSAN_OPTIONS"]


def run_inside(test, module, results=None, mem=1024, timeout=280):
    """Runs `python -m unittest module` in the machine; fails test unless it passes there."""
    for name in ("ZOR_BIN", "ZOR_SHIM", "ZOR_VM_HOST"):
        if not os.environ.get(name):
            raise AssertionError(f"{name} is not set (run through ctest)")
    results = results or tempfile.mkdtemp(prefix="zor-vm-results-")
    env = dict(os.environ, ZOR_VM_OUT=results)
    command = [os.path.join(HERE, "zor-vm"), "--out", results, "--timeout", str(timeout), "--mem", str(mem)]
    for name in PASSED:
        command += ["--env", name]
    command += ["--", sys.executable, "-m", "unittest", "-v", module]
    run = subprocess.run(command, cwd=HERE, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         errors="replace", timeout=timeout + 30)
    print(run.stdout)
    if run.returncode != 0:
        print(f"results in {results}")
    test.assertNotEqual(run.returncode, 125, "the virtual machine could not run (its reason above)")
    test.assertNotEqual(run.returncode, 124, f"the virtual machine was stopped after {timeout} s")
    test.assertEqual(run.returncode, 0, "the test inside the virtual machine failed (above)")
    shutil.rmtree(results, ignore_errors=True)
