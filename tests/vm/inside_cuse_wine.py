"""Run inside tests/vm/zor-vm: Wine's COM9 on the keyer's own device.

`zor --headless` with WinKeyer=on (COM2 on the line shim) links WINKEY to its
CUSE device; Wine's dosdevices/com9 links to WINKEY, and wine_com.exe (built by
test_cuse_wine.py into the results directory) sets the port up as a Windows
logger does and opens the WinKeyer session. Wine's ioctls are traced into
the results directory.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import wait_until  # noqa: E402
from netkeyer import HeadlessKeyer  # noqa: E402


class CuseWineInside(unittest.TestCase):
    def test_wines_com_port_on_the_keyers_own_device(self):
        if os.environ.get("ZOR_VM_INSIDE") != "1":
            raise AssertionError("runs inside tests/vm/zor-vm only")
        for tool in ("wine", "wineboot", "wineserver", "strace"):
            if shutil.which(tool) is None:
                raise AssertionError(f"required tool not found: {tool} (run scripts/install-deps --test)")
        results = os.environ["ZOR_VM_OUT"]
        exe = os.path.join(results, "wine_com.exe")
        home = tempfile.mkdtemp(prefix="zor-wine-")
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "DISPLAY")}
        env.update(WINEPREFIX=os.path.join(home, "prefix"), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                   HOME=home)
        booted = subprocess.run(["wineboot", "--init"], env=env, capture_output=True, text=True, timeout=700)
        self.assertEqual(booted.returncode, 0, f"wineboot: {booted.stderr[-2000:]}")

        keyer = HeadlessKeyer(ini="WinKeyer=on\r\n")
        self.addCleanup(keyer.stop)
        keyer.start()
        link = os.path.join(keyer.dir, "WINKEY")
        target = wait_until(lambda: os.path.islink(link) and os.readlink(link), timeout=30, what="the WINKEY link")
        self.assertTrue(target.startswith("/dev/zor-winkey-"), f"WINKEY -> {target}")
        com9 = os.path.join(env["WINEPREFIX"], "dosdevices", "com9")
        if os.path.lexists(com9):
            os.unlink(com9)
        os.symlink(link, com9)

        run = subprocess.run(["strace", "-f", "-o", os.path.join(results, "wine.strace"), "-e", "trace=ioctl",
                              "wine", exe], env=env, capture_output=True, text=True, timeout=300)
        subprocess.run(["wineserver", "--kill"], env=env, timeout=60)
        print(run.stdout)
        self.assertEqual(run.returncode, 0, f"the logger's calls:\n{run.stdout}{run.stderr[-2000:]}")


if __name__ == "__main__":
    unittest.main()
