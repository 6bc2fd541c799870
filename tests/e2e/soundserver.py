"""A private sound server with one null sink, the default sink.

Where PipeWire is installed (pipewire, pipewire-pulse and wireplumber on PATH)
it is a private PipeWire on the configurations in tests/pulse/pipewire (no
devices, no D-Bus, nothing of the machine's configuration); elsewhere a
PulseAudio daemon started with -n (no default.pa). Both keep stream-restore's
per-application volumes, as a desktop's server does. Either way it lives in a
temporary directory with its own runtime directory, home and sockets; `env`
points a client (pactl, parec, the keyer) at it and at nothing else.
"""

import os
import shutil
import subprocess
import tempfile
import time

PIPEWIRE_CONFIG = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pulse",
                                                "pipewire"))
PIPEWIRE_TOOLS = ("pipewire", "pipewire-pulse", "wireplumber")


def _missing(*tools):
    return [tool for tool in tools if shutil.which(tool) is None]


def _wait(predicate, what, timeout=15.0, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(step)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


class Pulse:
    """The server; `kind` says which ("PipeWire" or "pulseaudio")."""

    def __init__(self, sink="zortest"):
        if _missing("pactl"):
            raise AssertionError("required tool not found: pactl (run scripts/install-deps --test)")
        if shutil.which("pipewire") and not _missing(*PIPEWIRE_TOOLS):
            self.kind = "PipeWire"
        elif shutil.which("pulseaudio"):
            self.kind = "pulseaudio"
        elif shutil.which("pipewire"):
            raise AssertionError("no sound server for the tests: PipeWire is installed without "
                                 f"{', '.join(_missing(*PIPEWIRE_TOOLS))} (run scripts/install-deps --test)")
        else:
            raise AssertionError("no sound server for the tests: neither pipewire nor pulseaudio is installed "
                                 "(run scripts/install-deps --test)")
        self.dir = tempfile.mkdtemp(prefix="zor-pulse-")
        self.sink = sink
        runtime = os.path.join(self.dir, "rt")
        home = os.path.join(self.dir, "home")
        os.makedirs(runtime)
        os.makedirs(home)
        self.socket = os.path.join(runtime, "native")
        self.env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, PULSE_RUNTIME_PATH=runtime,
                        PULSE_SERVER=f"unix:{self.socket}")
        self.env.pop("DISPLAY", None)
        self.log = open(os.path.join(self.dir, "server.log"), "w")
        self.procs = []  # in start order
        try:
            if self.kind == "PipeWire":
                self._start_pipewire(runtime, home)
            else:
                self._spawn(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                             "--system=no", "--disallow-exit", "--realtime=no", "--high-priority=no",
                             "-L", f"module-null-sink sink_name={sink}", "-L", "module-stream-restore",
                             "-L", f"module-native-protocol-unix socket={self.socket} auth-anonymous=1"])
                _wait(lambda: self.pactl_ok("info"), "pulseaudio to answer")
            self._make_default()
        except BaseException:
            self.stop()
            raise

    def _spawn(self, argv, env=None):
        self.procs.append(subprocess.Popen(argv, env=env or self.env, stdout=self.log, stderr=subprocess.STDOUT))

    def _start_pipewire(self, runtime, home):
        # The graph first: its session manager and the pulse protocol connect
        # to its socket and give up without it.
        env = dict(self.env, PIPEWIRE_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_STATE_HOME=os.path.join(home, "state"), WIREPLUMBER_CONFIG_DIR=PIPEWIRE_CONFIG)
        self._spawn(["pipewire", "-c", os.path.join(PIPEWIRE_CONFIG, "pipewire.conf")], env)
        _wait(lambda: self._alive() and os.path.exists(os.path.join(runtime, "pipewire-0")), "pipewire's socket")
        self._spawn(["wireplumber"], env)
        self._spawn(["pipewire-pulse", "-c", os.path.join(PIPEWIRE_CONFIG, "pipewire-pulse.conf")], env)
        _wait(lambda: self.pactl_ok("info"), "pipewire-pulse to answer")
        self.pactl("load-module", "module-null-sink", f"sink_name={self.sink}")

    def _make_default(self):
        # PipeWire's default sink is chosen by its session manager, which may
        # still be starting: asked again until it shows.
        def default():
            self.pactl_ok("set-default-sink", self.sink)
            out = subprocess.run(["pactl", "get-default-sink"], env=self.env, capture_output=True, text=True)
            return out.stdout.strip() == self.sink
        _wait(default, f"{self.sink} to be the default sink")

    def _alive(self):
        for proc in self.procs:
            if proc.poll() is not None:
                raise AssertionError(f"{proc.args[0]} exited with {proc.returncode}; see {self.log.name}")
        return True

    def pactl_ok(self, *args):
        self._alive()
        return subprocess.run(["pactl", *args], env=self.env, capture_output=True).returncode == 0

    def pactl(self, *args):
        out = subprocess.run(["pactl", *args], env=self.env, capture_output=True, text=True)
        if out.returncode != 0:
            raise AssertionError(f"pactl {' '.join(args)} failed: {out.stderr}")
        return out.stdout

    def volume(self):
        """The sink's (left, right) raw volumes, 65536 = 100 %."""
        text = self.pactl("get-sink-volume", self.sink)
        parts = [p.split("/")[0].split(":")[-1].strip() for p in text.splitlines()[0].split(",")]
        values = [int(p) for p in parts]
        return (values[0], values[-1])

    def set_volume(self, left, right):
        self.pactl("set-sink-volume", self.sink, str(left), str(right))

    def stop(self):
        # The pulse-protocol server first, so its clients see it go before the graph.
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(5)
        self.procs = []
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)
