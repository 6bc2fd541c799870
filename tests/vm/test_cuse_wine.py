"""A Windows logger's COM port under Wine on the keyer's own device (CUSE).

Wine turns a Windows program's SETDTR, SETRTS and GetCommModemStatus into
modem-line ioctls, which a pty refuses (error 50, not supported). The stand-in
(wine_com.c, built here with mingw-w64) opens COM9, linked to WINKEY, in a
virtual machine whose kernel has CUSE (inside_cuse_wine.py), and every call
must succeed and host open be answered with the version.
"""

import os
import subprocess
import tempfile
import unittest

from vm import HERE, run_inside

MINGW = "x86_64-w64-mingw32-gcc"


class CuseWineInVm(unittest.TestCase):
    def test_wines_com_port_on_the_keyers_own_device(self):
        results = tempfile.mkdtemp(prefix="zor-vm-results-")
        exe = os.path.join(results, "wine_com.exe")
        try:
            built = subprocess.run([MINGW, "-O2", "-o", exe, os.path.join(HERE, "wine_com.c")],
                                   capture_output=True, text=True)
        except FileNotFoundError:
            raise AssertionError(f"required tool not found: {MINGW} (run scripts/install-deps --test)")
        if built.returncode != 0:
            raise AssertionError(f"{MINGW} failed: {built.stderr}")
        # Wine's first start makes its prefix: over a minute under TCG.
        run_inside(self, "inside_cuse_wine", results=results, mem=2048, timeout=900)


if __name__ == "__main__":
    unittest.main()
