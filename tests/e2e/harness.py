"""The desktop a contest operator has, made for one test run.

A real X server (Xvfb), the real clipboard driven by xclip as a logger would,
a real sound server with a null sink (soundserver.py: a private PipeWire where
PipeWire is installed, else a PulseAudio daemon), and the real `zor` binary
started in a temporary working directory. Every tool is looked up first; a
missing one is a failure that names it, never a silent skip.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from soundserver import Pulse  # noqa: F401 (the tests and the benchmark take it from here)

TOOLS = ("Xvfb", "xclip", "xprop", "xwininfo", "xdotool", "xwd", "pactl")  # the sound server checks its own

# The keyer's window, in client pixels, and the colours it shows.
STATUS_POINT = (95, 37)  # inside LabelStatus, clear of its text
ABORT_BUTTON = (47, 47)
EXIT_BUTTON = (223, 47)
CLEAR_BUTTON = (181 + 42, 168 + 12)  # the middle of Button_Clear, 181,168 84x25
LAMP_CENTRES = [(x + 5, 149) for x in (8, 48, 80, 112, 144, 176, 208, 248)]
LIME = (0, 255, 0)
RED = (255, 0, 0)
WHITE = (255, 255, 255)
# The lamps while a message is sent: started (1), PTT on (2), on-delay over
# (3), message about to start (4) and started (5); not yet over (6) nor PTT
# off (7).
LAMPS_SENDING = [WHITE, RED, RED, RED, RED, RED, WHITE, WHITE]


def require(*tools):
    for tool in tools:
        if shutil.which(tool) is None:
            raise AssertionError(f"required tool not found: {tool} (run scripts/install-deps)")


def read_log(f):
    """What a program has written to f, a file it shares with the test.

    Read through an open file of its own: seeking f itself would move the
    writer's offset too (the child's descriptor shares it), and a line the
    program writes meanwhile would overwrite the file's start.
    """
    with open(f.name, errors="replace") as own:
        return own.read()


def wait_until(predicate, timeout=10.0, step=0.02, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


def terminate(proc, grace=5):
    """Asks a helper process to end, and makes sure it does."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(grace)


def xwd_pixel(raw, x, y):
    """Reads one pixel of an XWD image (ZPixmap, 24 or 32 bits per pixel)."""
    import struct
    fields = struct.unpack(">25I", raw[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, line_bytes, ncolors = fields[7], fields[11], fields[12], fields[19]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    if not (0 <= x < width and 0 <= y < height):
        raise AssertionError(f"pixel {x},{y} outside the {width}x{height} window")
    start = header_size + ncolors * 12 + y * line_bytes + x * (bits_per_pixel // 8)
    chunk = raw[start:start + bits_per_pixel // 8]
    value = int.from_bytes(chunk, "big" if byte_order == 1 else "little")

    def channel(mask):
        shift = (mask & -mask).bit_length() - 1
        return (value & mask) >> shift

    return (channel(red_mask), channel(green_mask), channel(blue_mask))


class ClipboardOwner:
    """xclip holding a text on the CLIPBOARD, as a logger's own process would.

    xclip -verbose stays in the foreground and says "Waiting for selection
    request number 1" on stderr just before it sends SetSelectionOwner (a tenth
    of a millisecond before, by strace), so the text is known to be the
    clipboard's from `owned` on. A plain `xclip -i` forks and its parent exits
    before the child has taken the selection, so its exit tells nothing.
    xclip ends by itself once another owner takes the selection.
    """

    def __init__(self, env, text):
        self.spawned = time.monotonic()
        self.proc = subprocess.Popen(["xclip", "-verbose", "-selection", "clipboard", "-i"], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.proc.stdin.write(text.encode("utf-8"))
        self.proc.stdin.close()
        for line in self.proc.stderr:
            if line.startswith(b"  Waiting for selection request number 1"):
                self.owned = time.monotonic()
                break
        else:
            raise AssertionError(f"xclip ended without taking the selection ({self.proc.wait(5)})")
        # It says a line for every request it serves: read them away, or a
        # long test fills the pipe and xclip stops answering.
        threading.Thread(target=self._drain, name="xclip-stderr", daemon=True).start()

    def _drain(self):
        for _ in self.proc.stderr:
            pass

    def end(self):
        terminate(self.proc)


class Xvfb:
    def __init__(self, width=1280, height=1024):
        require("Xvfb")
        # Xvfb picks a free display number itself and tells it on a pipe, so
        # tests running side by side never race for one.
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp",
             "-noreset"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number or self.proc.poll() is not None:
            raise AssertionError("Xvfb did not start")
        self.display = f":{number}"

    def stop(self):
        terminate(self.proc)


class Keyer:
    """The real zor program in a temporary working directory."""

    def __init__(self, xvfb, pulse=None, workdir=None, env=None, user=None):
        self.binary = os.environ.get("ZOR_BIN")
        if not self.binary or not os.access(self.binary, os.X_OK):
            raise AssertionError("ZOR_BIN does not name the built zor program")
        require("xprop", "xwininfo", "xdotool", "xclip")
        self.xvfb = xvfb
        self.dir = workdir or tempfile.mkdtemp(prefix="zor-run-")
        self.env = dict(pulse.env if pulse else os.environ)
        self.env["DISPLAY"] = xvfb.display
        self.env.pop("QT_QPA_PLATFORM", None)
        if env:
            self.env.update(env)
        self.user = user  # run as this uid, gid pair instead of the test's own
        self.proc = None
        self.window = None
        self.clip_owners = []  # the xclip processes set_clipboard started, ended with the keyer

    def start(self):
        self.stderr = open(os.path.join(self.dir, "zor.stderr"), "w+")
        as_user = {}
        if self.user:
            # The working directory and what is in it become the user's; a
            # port's symlink hands over the device it names.
            uid, gid = self.user
            for path in [self.dir] + [os.path.join(self.dir, name) for name in os.listdir(self.dir)]:
                os.chown(path, uid, gid)
            as_user = dict(user=uid, group=gid, extra_groups=[])
        self.started = time.monotonic()
        self.proc = subprocess.Popen([self._staged_binary()], cwd=self.dir, env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=self.stderr, **as_user)
        self.window = wait_until(self._find_window, timeout=15, what="the keyer's window")
        return self

    def _staged_binary(self):
        """The program to run: for another user, a copy (and of the preloaded shim) in a directory made for it.

        The build may lie where that user cannot enter (a checkout in a private
        directory, or in root's home).
        """
        if not self.user:
            return self.binary
        self.stage = tempfile.mkdtemp(prefix="zor-stage-")
        os.chmod(self.stage, 0o755)
        binary = shutil.copy(self.binary, os.path.join(self.stage, "zor"))
        os.chmod(binary, 0o755)
        preload = self.env.get("LD_PRELOAD")
        if preload:
            staged = shutil.copy(preload, os.path.join(self.stage, os.path.basename(preload)))
            os.chmod(staged, 0o755)
            self.env["LD_PRELOAD"] = staged
        return binary

    def _find_window(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"zor exited early with {self.proc.returncode}: {self.stderr_text()}")
        # Top-level windows only: the details panel's tick counter has a native
        # window of its own, and Qt gives every window the program's name.
        out = self.x("xdotool", "search", "--maxdepth", "1", "--onlyvisible", "--pid", str(self.proc.pid),
                     "--name", "Quorin ZOR")
        ids = out.split()
        return ids[0] if ids else None

    def x(self, *args, check=False, input=None):
        out = subprocess.run(list(args), env=self.env, capture_output=True, text=True, input=input)
        if check and out.returncode != 0:
            raise AssertionError(f"{args[0]} failed: {out.stderr}")
        return out.stdout

    def stderr_text(self):
        return read_log(self.stderr)

    def title(self):
        out = self.x("xprop", "-id", self.window, "_NET_WM_NAME")
        if "=" not in out:
            return None
        return out.split("=", 1)[1].strip().strip('"')

    def geometry(self):
        out = self.x("xwininfo", "-id", self.window)
        fields = {}
        for line in out.splitlines():
            if ":" in line:
                key, value = line.strip().split(":", 1)
                fields[key.strip()] = value.strip()
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                int(fields["Width"]), int(fields["Height"]))

    def set_clipboard(self, text):
        """Puts text on the CLIPBOARD as a logger does; returns once xclip owns it."""
        owner = ClipboardOwner(self.env, text)
        # Owners that lost the selection have ended by themselves; forget them.
        self.clip_owners = [o for o in self.clip_owners if o.proc.poll() is None] + [owner]
        return owner

    def clipboard(self):
        out = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=self.env, capture_output=True,
                             timeout=5)
        return out.stdout.decode("utf-8", "replace") if out.returncode == 0 else None

    def click(self, x, y):
        """Clicks at a point of the client area."""
        self.x("xdotool", "mousemove", "--window", self.window, str(x), str(y), "click", "1", check=True)

    def grab(self):
        """The window as the X server holds it: an XWD image."""
        return subprocess.run(["xwd", "-silent", "-id", self.window], env=self.env, capture_output=True,
                              check=True).stdout

    def pixel(self, x, y):
        """The (r, g, b) colour of a client-area pixel, from a real screen grab."""
        return xwd_pixel(self.grab(), x, y)

    def lamps(self):
        """The colours of the eight sequence lamps, from one screen grab."""
        raw = self.grab()
        return [xwd_pixel(raw, x, y) for x, y in LAMP_CENTRES]

    def signal(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)

    def wait_exit(self, timeout=10):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("zor did not exit")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(5)
        for owner in self.clip_owners:
            owner.end()
        self.clip_owners = []
        if getattr(self, "stderr", None):
            self.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)
        if getattr(self, "stage", None):
            shutil.rmtree(self.stage, ignore_errors=True)


class DesktopTest(unittest.TestCase):
    """One X server and one sound server per test class; a fresh keyer per test."""

    @classmethod
    def setUpClass(cls):
        require(*TOOLS)
        cls.xvfb = Xvfb()
        try:
            cls.pulse = Pulse()
        except BaseException:
            cls.xvfb.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.pulse.stop()
        cls.xvfb.stop()

    def keyer(self, ini=None, env=None):
        workdir = tempfile.mkdtemp(prefix="zor-run-")
        if ini is not None:
            with open(os.path.join(workdir, "ZOR.INI"), "wb") as f:
                f.write(ini.encode("cp1252"))
        k = Keyer(self.xvfb, self.pulse, workdir=workdir, env=env)
        self.addCleanup(k.stop)
        return k.start()
