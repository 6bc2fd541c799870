"""Run inside tests/vm/zor-vm (a kernel with CUSE): the real keyer's own device.

`zor --headless` with WinKeyer=on and COM2 on the line shim, as the e2e tests
run it, links WINKEY to a device of its own (/dev/zor-winkey-<pid>). A C host
(winkey_host.c) opens WINKEY as CQRLOG's serial library does: terminal
settings, the modem lines read and DTR and RTS raised, each ioctl checked;
then host open answered with the version byte, and text it sends keyed on
COM2. The host's ioctls are traced (strace) into the results directory.
With the udev rule `make install CUSE_GROUP=` installs, udevd running, a
member of the group opens the device as its host, and others cannot.
A host that dies holding PTT (buffered PTT on) has it ended by its release
of the device, and the next host is answered.
"""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import grp  # noqa: E402
import stat  # noqa: E402

import lines  # noqa: E402
from harness import wait_until  # noqa: E402
from netkeyer import HeadlessKeyer, decode  # noqa: E402


def link_target(path):
    try:
        return os.readlink(path)
    except OSError:
        return None


# A host in a process of its own: host open, the version byte printed; with
# "hold", PTT on (buffered) and then, once told on stdin, an exit without
# closing, as a host that dies does.
HOLDER = r"""
import os, select, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
os.write(fd, bytes([0x00, 0x02]))
version = -1
while select.select([fd], [], [], 10)[0]:
    byte = os.read(fd, 1)[0]
    if byte & 0xC0 != 0xC0:
        version = byte
        break
print(version, flush=True)
if sys.argv[2:] == ["hold"]:
    os.write(fd, bytes([0x18, 0x01]))
    sys.stdin.readline()
os._exit(0)
"""


RULES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "60-quorin-zor-cuse.rules")


def host_program():
    path = os.environ.get("ZOR_VM_HOST")
    if not path or not os.access(path, os.X_OK):
        raise AssertionError("ZOR_VM_HOST does not name the built zor-vm-winkey-host")
    return path


class CuseLineInside(unittest.TestCase):
    def setUp(self):
        # It writes /etc and starts udevd: only in the machine's memory.
        if os.environ.get("ZOR_VM_INSIDE") != "1":
            raise AssertionError("runs inside tests/vm/zor-vm only")

    def keyer_on_its_device(self):
        """A headless keyer with its WinKeyer line: (keyer, the WINKEY link, the device it names)."""
        keyer = HeadlessKeyer(ini="WinKeyer=on\r\n")
        self.addCleanup(keyer.stop)
        keyer.start()
        link = os.path.join(keyer.dir, "WINKEY")
        target = wait_until(lambda: link_target(link), timeout=30, what="the WINKEY link")
        self.assertTrue(target.startswith("/dev/zor-winkey-"), f"WINKEY -> {target}: not the keyer's own device")
        return keyer, link, target

    def test_a_cqrlog_like_host_on_the_keyers_own_device(self):
        host_program_path = host_program()
        strace = shutil.which("strace")
        if strace is None:
            raise AssertionError("required tool not found: strace (run scripts/install-deps --test)")
        results = os.environ.get("ZOR_VM_OUT", "/tmp")

        keyer, link, target = self.keyer_on_its_device()

        # The host runs without the shim: its modem-line ioctls reach the device.
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        trace = os.path.join(results, "host.strace")
        host = subprocess.run([strace, "-o", trace, "-e", "trace=openat,ioctl,read,write",
                               host_program_path, link, "TEST"],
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

    def test_a_host_that_dies_holding_ptt_lets_it_go(self):
        keyer, link, target = self.keyer_on_its_device()
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}

        holder = subprocess.Popen([sys.executable, "-c", HOLDER, link, "hold"], env=env, text=True,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.stdin.close)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline().strip(), "31", "the version byte")
        keyer.lines.wait_events(lambda ev: bool(lines.ptt_intervals(ev)) and not lines.ended(lines.ptt_intervals(ev)),
                                timeout=60, what="PTT on from the host's 18 01")
        holder.stdin.write("\n")
        holder.stdin.flush()
        self.assertEqual(holder.wait(timeout=60), 0)
        # Off after the PTT tail; the bound only spares a slow machine.
        keyer.lines.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev)), timeout=60,
                                what="PTT off once the host that held it had gone")

        second = subprocess.run([sys.executable, "-c", HOLDER, link], env=env, capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(second.stdout.strip(), "31", f"the next host's version byte:\n{second.stderr}")

    def test_the_udev_rule_gives_the_group_cuse_and_the_keyers_devices(self):
        host = host_program()
        group = grp.getgrnam("dialout").gr_gid
        with open(RULES) as f:
            rule = f.read().replace("@GROUP@", "dialout")
        with open("/etc/udev/rules.d/60-quorin-zor-cuse.rules", "w") as f:
            f.write(rule)
        udevd = shutil.which("udevadm")
        if udevd is None:
            raise AssertionError("required tool not found: udevadm (Debian package udev)")
        subprocess.run(["/lib/systemd/systemd-udevd", "--daemon"], check=True)
        self.addCleanup(subprocess.run, ["udevadm", "control", "--exit"], check=False)
        subprocess.run(["udevadm", "trigger", "--action=add", "--subsystem-match=misc", "--sysname-match=cuse"],
                       check=True)
        subprocess.run(["udevadm", "settle", "--timeout=30"], check=True)
        status = os.stat("/dev/cuse")
        self.assertEqual((status.st_gid, stat.S_IMODE(status.st_mode)), (group, 0o660), "/dev/cuse")

        keyer, link, node = self.keyer_on_its_device()
        subprocess.run(["udevadm", "settle", "--timeout=30"], check=True)
        status = os.stat(node)
        self.assertEqual((status.st_gid, stat.S_IMODE(status.st_mode)), (group, 0o660), node)

        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        as_nobody = ["setpriv", "--reuid=65534", "--regid=65534"]
        member = subprocess.run(as_nobody + [f"--groups={group}", host, node, "E"], env=env,
                                capture_output=True, text=True, timeout=120)
        print(member.stdout, member.stderr, sep="\n")
        self.assertEqual(member.returncode, 0, f"a member of dialout as the host:\n{member.stdout}{member.stderr}")
        other = subprocess.run(as_nobody + ["--clear-groups", host, node], env=env,
                               capture_output=True, text=True, timeout=60)
        self.assertIn("FAIL open: Permission denied", other.stdout)


if __name__ == "__main__":
    unittest.main()
