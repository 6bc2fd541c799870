"""RealtimeKit for a normal user, as a desktop gives it, on a bus of the test's own.

Needs root. A normal user (created, or reused when it is there already), a
private system bus (dbus-daemon with its own configuration and socket),
polkitd and rtkit-daemon on that bus, and a polkit rule that grants the user
rtkit's two actions, standing in for the active session a logged-in operator
has. Programs find the bus through DBUS_SYSTEM_BUS_ADDRESS; nothing touches
the machine's own system bus, if it has one.

Also the other side of the station computer: busy processes of that user,
and a look at how the kernel schedules a process's threads.
"""

import os
import pwd
import shutil
import subprocess
import tempfile
import threading

from harness import require, terminate, wait_until

# The user and the polkit rule are the machine's, and other runs (other
# checkouts' too) may be at the same thing meanwhile: names of this run's own.
USER = f"zor-rt-{os.getpid()}"
# The keyer thread's name, as /proc/PID/task/TID/comm shows it.
KEYER_THREAD = "zor-keyer"
RULE_PATH = f"/etc/polkit-1/rules.d/49-zor-e2e-rtkit-{os.getpid()}.rules"
POLKITD_PATHS = ("/usr/lib/polkit-1/polkitd", "/usr/libexec/polkitd")  # Debian 12, later releases
RTKIT_DAEMON = "/usr/libexec/rtkit-daemon"
TOOLS = ("dbus-daemon", "dbus-send", "useradd", "userdel")

# /proc/PID/task/TID/stat field 41, the thread's policy (sched.h).
POLICIES = {0: "SCHED_OTHER", 1: "SCHED_FIFO", 2: "SCHED_RR", 3: "SCHED_BATCH", 5: "SCHED_IDLE",
            6: "SCHED_DEADLINE"}

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

# Stands in for the active local session that polkit would find through
# logind on a desktop: rtkit's policy grants both actions to such a session.
RULE = """// Written by the Quorin ZOR end-to-end test, removed when it ends.
polkit.addRule(function(action, subject) {{
    if ((action.id == "org.freedesktop.RealtimeKit1.acquire-real-time" ||
         action.id == "org.freedesktop.RealtimeKit1.acquire-high-priority") && subject.user == "{user}")
        return polkit.Result.YES;
}});
"""


def require_root():
    if os.geteuid() != 0:
        raise AssertionError("this needs root: it creates a user, a system bus, polkitd and rtkit-daemon")


def polkitd_path():
    for path in POLKITD_PATHS:
        if os.access(path, os.X_OK):
            return path
    raise AssertionError("required tool not found: polkitd (run scripts/install-deps)")


def rtkit_daemon_path():
    if not os.access(RTKIT_DAEMON, os.X_OK):
        raise AssertionError(f"required tool not found: {RTKIT_DAEMON} (run scripts/install-deps)")
    return RTKIT_DAEMON


class NormalUser:
    """A user with no privilege at all; removed at the end only if made here."""

    def __init__(self, name=USER):
        require_root()
        require("useradd", "userdel")
        self.name = name
        self.created = False
        try:
            pwd.getpwnam(name)
        except KeyError:
            subprocess.run(["useradd", "--create-home", "--user-group", "--shell", "/usr/sbin/nologin", name],
                           check=True, capture_output=True)
            self.created = True
        entry = pwd.getpwnam(name)
        self.uid, self.gid, self.home = entry.pw_uid, entry.pw_gid, entry.pw_dir

    def env(self):
        """HOME and a runtime directory of the user's own, as a login gives them."""
        runtime = os.path.join(self.home, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        os.chown(runtime, self.uid, self.gid)
        return {"HOME": self.home, "XDG_RUNTIME_DIR": runtime, "USER": self.name, "LOGNAME": self.name}

    def popen(self, args, **kwargs):
        return subprocess.Popen(args, user=self.uid, group=self.gid, extra_groups=[], **kwargs)

    def remove(self):
        """Once the user's processes have ended."""
        if self.created:
            out = subprocess.run(["userdel", "--remove", self.name], capture_output=True, text=True)
            # Its mail spool never existed: userdel says so and exits 12.
            if out.returncode not in (0, 12):
                raise AssertionError(f"userdel {self.name}: {out.stderr.strip()}")


class SystemBus:
    """dbus-daemon as a system bus, on a socket in a directory of its own."""

    def __init__(self):
        require(*TOOLS)
        self.dir = tempfile.mkdtemp(prefix="zor-bus-")
        os.chmod(self.dir, 0o755)  # the normal user connects too
        self.address = f"unix:path={os.path.join(self.dir, 'system_bus_socket')}"
        config = os.path.join(self.dir, "system.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(socket=os.path.join(self.dir, "system_bus_socket")))
        self.proc = subprocess.Popen(["dbus-daemon", "--nofork", "--nopidfile", f"--config-file={config}",
                                      "--print-address"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if not self.proc.stdout.readline().strip():
            raise AssertionError(f"dbus-daemon did not start ({self.proc.wait(5)})")
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)

    def has_owner(self, name):
        out = subprocess.run(["dbus-send", f"--bus={self.address}", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                             capture_output=True, text=True, timeout=5)
        return out.returncode == 0 and "boolean true" in out.stdout

    def stop(self):
        terminate(self.proc)
        self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Daemon:
    """A daemon on the private bus, ready once it owns its name.

    Its words are read from a pipe: rtkit-daemon sets its own RLIMIT_FSIZE
    to 0, and a write to a log file would kill it.
    """

    def __init__(self, bus, args, name):
        self.name = args[0]
        self.words = []
        self.proc = subprocess.Popen(args, env=bus.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        self._reader = threading.Thread(target=self._read, name=f"{name}-output", daemon=True)
        self._reader.start()

        def owned():
            if self.proc.poll() is not None:
                raise AssertionError(f"{args[0]} exited with {self.proc.returncode}: {self.text()}")
            return bus.has_owner(name)

        wait_until(owned, timeout=15, what=f"{name} on the test's system bus")

    def _read(self):
        for line in self.proc.stdout:
            self.words.append(line.rstrip("\n"))

    def text(self):
        return "\n".join(self.words)

    def stop(self):
        terminate(self.proc)
        self._reader.join(2)
        self.proc.stdout.close()


class RealtimeKit:
    """Everything a normal user's process needs to be granted real time by rtkit.

    env: what such a process's environment needs (the bus address).
    """

    def __init__(self, user):
        require_root()
        require(*TOOLS)
        daemons = (([polkitd_path(), "--no-debug"], "org.freedesktop.PolicyKit1"),
                   # Its own RLIMIT_NPROC is the rtkit user's, shared with
                   # the daemons of other runs on this machine: without
                   # this a second one fails to start its threads.
                   ([rtkit_daemon_path(), "--stderr", "--no-limit-resources"], "org.freedesktop.RealtimeKit1"))
        self.user = user
        self._undo = []
        self._daemons = []
        try:
            with open(RULE_PATH, "w") as f:
                f.write(RULE.format(user=user.name))
            os.chmod(RULE_PATH, 0o644)  # polkitd reads it after giving up root
            self._undo.append(lambda: os.remove(RULE_PATH))
            self.bus = SystemBus()
            self._undo.append(self.bus.stop)
            for args, name in daemons:
                daemon = Daemon(self.bus, args, name)
                self._daemons.append(daemon)
                self._undo.append(daemon.stop)
        except BaseException:
            self.stop()
            raise
        self.env = {"DBUS_SYSTEM_BUS_ADDRESS": self.bus.address}

    def logs(self):
        """What polkitd and rtkit-daemon have said, for a failure's message."""
        return "\n".join(f"--- {d.name}\n{d.text()}" for d in self._daemons)

    def stop(self):
        while self._undo:
            self._undo.pop()()


class RealtimeDesk:
    """For a test class: a normal user and a RealtimeKit of the class's own, beside
    the desktop of the class it is mixed into (DesktopTest), whose sound server
    the user may reach. Class attributes user and rtkit."""

    @classmethod
    def setUpClass(cls):
        require_root()
        super().setUpClass()
        try:
            share_sound_server(cls.pulse)
            cls.user, cls.rtkit = user_with_rtkit()
        except BaseException:
            super().tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.rtkit.stop()
        super().tearDownClass()
        cls.user.remove()


def user_with_rtkit():
    """(NormalUser, RealtimeKit for it); the user is removed again if rtkit cannot start."""
    user = NormalUser()
    try:
        return user, RealtimeKit(user)
    except BaseException:
        user.remove()
        raise


# What the keyer says on standard error once rtkit has granted it real time.
GRANTED = "zor: keyer thread at real-time priority (SCHED_RR 1 through RealtimeKit)"


def said_granted(keyer):
    """Until the keyer has said it got real time: the line follows the grant
    (rtkit sets the policy before its answer comes back), from standard error's
    writer thread."""
    try:
        wait_until(lambda: GRANTED in keyer.stderr_text().splitlines(), timeout=10, what="the grant said")
    except AssertionError as error:
        raise AssertionError(f"{error}: {keyer.stderr_text()[-2000:]}")


# No system bus at all: what a process of the user's finds without rtkit.
NO_BUS_ENV = {"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/zor-e2e-no-bus"}


class BusyProcesses:
    """count processes of a user that never sleep, as a build or a game would be."""

    def __init__(self, user, count=15):
        self.procs = [user.popen(["/bin/sh", "-c", "while :; do :; done"], stdin=subprocess.DEVNULL)
                      for _ in range(count)]

    def stop(self):
        for proc in self.procs:
            terminate(proc, grace=2)
        self.procs = []


def share_sound_server(pulse):
    """Lets another user reach a harness.Pulse: its socket takes anyone, its directories did not."""
    path = os.path.dirname(pulse.socket)
    while True:
        os.chmod(path, os.stat(path).st_mode | 0o111)
        if os.path.samefile(path, pulse.dir) or path == "/":
            break
        path = os.path.dirname(path)


def threads(pid):
    """{tid: name} of a process, names as /proc/PID/task/TID/comm gives them."""
    result = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                result[int(tid)] = f.read().strip()
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return result


def thread_named(pid, name, timeout=10):
    """The tid of the process's thread with that name, waited for."""
    def find():
        return next((tid for tid, comm in threads(pid).items() if comm == name), None)

    try:
        return wait_until(find, timeout=timeout, what=f"a thread named {name!r}")
    except AssertionError:
        raise AssertionError(f"process {pid} has no thread named {name!r}: {sorted(threads(pid).values())}")


def policy(pid, tid):
    """(policy name, real-time priority, nice) of one thread, from /proc/PID/task/TID/stat."""
    with open(f"/proc/{pid}/task/{tid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # After the command name the fields count from 3 (state): nice is 19,
    # rt_priority 40, policy 41.
    nice, rt_priority, number = int(fields[16]), int(fields[37]), int(fields[38])
    return POLICIES.get(number, str(number)), rt_priority, nice


def wait_policy(pid, tid, wanted, timeout=10):
    """Until the thread's policy is wanted; returns (policy, rt_priority, nice)."""
    seen = []

    def check():
        seen.append(policy(pid, tid))
        return seen[-1][0] == wanted

    try:
        wait_until(check, timeout=timeout, what=f"thread {tid} at {wanted}")
    except AssertionError:
        raise AssertionError(f"thread {tid} stays {seen[-1]}, not {wanted}")
    return seen[-1]


def wait_realtime(pid, tid, keyer, rtkit):
    """Until the keyer's thread is at SCHED_RR through rtkit; returns its
    (policy, rt_priority, nice). A failure says what the keyer and rtkit said."""
    try:
        return wait_policy(pid, tid, "SCHED_RR")
    except AssertionError as error:
        raise AssertionError(f"{error}\nzor said: {keyer.stderr_text()}\n{rtkit.logs()}")
