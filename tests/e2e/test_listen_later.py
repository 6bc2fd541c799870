"""A listen address that comes up after the keyer: bound within a second or two.

At boot a user service with lingering often starts before the network. Here the
real `zor --headless` starts in a network namespace of its own and listens on
ADDRESS, which no interface there has yet ("Cannot assign requested address"),
the loopback up (with no interface up, this kernel lets any address be bound).
Then the address comes up; the keyer must be listening within a few seconds, key what a
logger in that namespace sends, and have said each of the two things once.
Root only (a network namespace of its own).
"""

import os
import subprocess
import time
import unittest

import lines
from harness import require, terminate, wait_until
from netkeyer import HeadlessKeyer

# A private address, inside a namespace nobody else sees.
ADDRESS = "10.201.0.1"


class ListenLaterTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            raise AssertionError("this needs root: it runs the keyer in a network namespace of its own")
        require("unshare", "nsenter", "ip")
        self.keyer = HeadlessKeyer(ini=f"TXDelayOn=20\r\nTXDelayOff=20\r\nUdpAddress={ADDRESS}\r\n"
                                       f"UdpAllow={ADDRESS}\r\n")
        self.addCleanup(self.keyer.stop)

    def stderr_lines(self):
        return self.keyer.stderr_text().splitlines()

    def in_namespace(self, *command):
        return subprocess.run(["nsenter", "-t", str(self.keyer.proc.pid), "-n", *command], check=True,
                              capture_output=True, text=True, timeout=10)

    def test_an_address_not_up_at_start_is_bound_when_it_comes(self):
        k = self.keyer
        k.stderr = open(os.path.join(k.dir, "zor.stderr"), "w+")
        # unshare and the shell exec the keyer: its pid is the keyer's, and so its namespace.
        k.proc = subprocess.Popen(["unshare", "-n", "--", "sh", "-c", 'ip link set lo up && exec "$0" --headless',
                                   k.binary], cwd=k.dir, env=k.env, stdout=subprocess.DEVNULL, stderr=k.stderr)
        where = f"UDP {ADDRESS}:{k.port}"
        failed = f"zor: {where}: Cannot assign requested address; trying again every second"
        up = f"zor: {where}: listening"
        wait_until(lambda: failed in self.stderr_lines() or k.proc.poll() is not None, timeout=15,
                   what="the keyer telling that the address is not up")
        self.assertTrue(k.running(), self.keyer.stderr_text())
        time.sleep(2.5)  # two more attempts, told no more
        self.in_namespace("ip", "address", "add", f"{ADDRESS}/32", "dev", "lo")
        wait_until(lambda: up in self.stderr_lines(), timeout=10,
                   what="the keyer listening once the address is up")
        self.in_namespace("python3", "-c", "import socket; socket.socket(socket.AF_INET, socket.SOCK_DGRAM)"
                          f".sendto(b'E', ('{ADDRESS}', {k.port}))")
        events = k.lines.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev)) and lines.key_down_spans(ev),
                                     timeout=10, what="the E keyed")
        self.assertEqual(len(lines.key_down_spans(events)), 1)
        terminate(k.proc)
        told = self.stderr_lines()
        self.assertEqual(told.count(failed), 1, told)
        self.assertEqual(told.count(up), 1, told)
        self.assertEqual([t for t in told if t.startswith(f"zor: {where}")],
                         [failed, up, f"zor: {where} is open to other computers; senders allowed: {ADDRESS}"], told)


if __name__ == "__main__":
    unittest.main()
