"""The user unit's sandbox keeps what the keyer needs: real-time priority and the port.

A user manager can build the unit's namespaces (ProtectSystem=, PrivateTmp=)
only inside a user namespace of the unit's own (PrivateUsers=yes), which maps
the user to itself and nobody else; NoNewPrivileges=yes comes with it. Inside
such a namespace the keyer must still get SCHED_RR through RealtimeKit, with
its RLIMIT_RTTIME within rtkit's bound, and still open a serial port that only
a supplementary group (dialout) lets it open. Here the real `zor --headless`
runs as a normal user under `setpriv --no-new-privs unshare -U
--map-current-user`, what those two settings do, with rtkit on a system bus of
the test's own (rtkit_env.py) and COM2 a pty of the line shim's made
root:dialout 0660. Root only.
"""

import grp
import os
import subprocess
import unittest

import lines
import netkeyer
import rtkit_env
from harness import require, terminate, wait_until
from netkeyer import HeadlessKeyer, Logger

RTKIT_RTTIME_US = 200_000


def rttime_us(pid):
    """The soft and hard RLIMIT_RTTIME of a process, in us."""
    with open(f"/proc/{pid}/limits") as f:
        for line in f:
            if line.startswith("Max realtime timeout"):
                fields = line.split()
                return int(fields[3]), int(fields[4])
    raise AssertionError("no RLIMIT_RTTIME in /proc/PID/limits")


class UnitSandboxTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        rtkit_env.require_root()
        require("setpriv", "unshare")
        cls.user, cls.rtkit = rtkit_env.user_with_rtkit()

    @classmethod
    def tearDownClass(cls):
        cls.rtkit.stop()
        cls.user.remove()

    def test_priority_and_a_group_owned_port_inside_the_units_user_namespace(self):
        dialout = grp.getgrnam("dialout").gr_gid
        keyer = HeadlessKeyer(ini="TXDelayOn=20\r\nTXDelayOff=20\r\n")
        self.addCleanup(keyer.stop)
        slave = os.ttyname(keyer.lines.slave)
        os.chown(slave, 0, dialout)
        os.chmod(slave, 0o660)
        for root, _, files in os.walk(keyer.dir):
            for name in [root] + [os.path.join(root, f) for f in files]:
                os.lchown(name, self.user.uid, self.user.gid)
        env = dict(keyer.env, **self.user.env(), **self.rtkit.env)
        keyer.stderr = open(os.path.join(keyer.dir, "zor.stderr"), "w+")
        # setpriv and unshare exec the keyer: the pid is the keyer's.
        keyer.proc = subprocess.Popen(
            ["setpriv", "--no-new-privs", "unshare", "--user", "--map-current-user", "--", keyer.binary,
             "--headless"],
            cwd=keyer.dir, env=env, user=self.user.uid, group=self.user.gid, extra_groups=[dialout],
            stdout=subprocess.DEVNULL, stderr=keyer.stderr)
        wait_until(lambda: keyer.proc.poll() is not None or netkeyer.udp_port_bound(keyer.port), timeout=15,
                   what="the keyer listening")
        self.assertTrue(keyer.running(), keyer.stderr_text())
        with open(f"/proc/{keyer.proc.pid}/uid_map") as f:
            self.assertEqual(f.read().split(), [str(self.user.uid), str(self.user.uid), "1"],
                             "not in a user namespace that maps the user alone")

        pid = keyer.proc.pid
        tid = rtkit_env.thread_named(pid, rtkit_env.KEYER_THREAD)
        policy = rtkit_env.wait_realtime(pid, tid, keyer, self.rtkit)
        self.assertEqual(policy[:2], ("SCHED_RR", 1))
        rtkit_env.said_granted(keyer)
        soft, hard = rttime_us(pid)
        self.assertLessEqual(hard, RTKIT_RTTIME_US)
        self.assertLessEqual(soft, hard)

        logger = Logger(keyer.port)
        self.addCleanup(logger.close)
        logger.send("E")
        events = keyer.lines.wait_events(
            lambda ev: lines.ended(lines.ptt_intervals(ev)) and lines.key_down_spans(ev), timeout=10,
            what="the E keyed on the group's port")
        self.assertEqual(len(lines.key_down_spans(events)), 1, keyer.stderr_text())
        terminate(keyer.proc)
        self.assertEqual(keyer.proc.returncode, 0, keyer.stderr_text())


if __name__ == "__main__":
    unittest.main()
