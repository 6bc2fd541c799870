"""Start-up: the program started until its window is mapped.

The clock starts just before the process is spawned (Keyer.start). The end is
the MapNotify of the keyer's window, seen by xev watching the root window's
substructure: an X event, not a poll, stamped as xev's line is read (xev runs
line-buffered through stdbuf). The harness's own search for the window (one
xdotool run every 20 ms) only tells which window is the keyer's.
"""

import os
import subprocess
import tempfile
import threading
import time

import desk  # noqa: F401  (first: it puts tests/e2e on the path)
import harness
from stats import median
from table import Figure

STARTS = 5


class MapWatch:
    """xev on the root window: the time each top-level window was mapped."""

    def __init__(self, xvfb):
        env = dict(os.environ, DISPLAY=xvfb.display)
        self.proc = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.maps = []  # (window, time); ids come round again as clients come and go
        self._pending = False
        self._thread = threading.Thread(target=self._read, name="map-watch", daemon=True)
        self._thread.start()

    def _read(self):
        for line in self.proc.stdout:
            now = time.monotonic()
            # MapNotify event, serial 18, synthetic NO, window 0x1e0,
            #     event 0x1e0, window 0x200007, override NO
            if line.startswith("MapNotify"):
                self._pending = True
            elif self._pending:
                self._pending = False
                words = line.replace(",", " ").split()
                window = int(words[words.index("window") + 1], 16)
                self.maps.append((window, now))

    def wait_listening(self, xvfb):
        """Maps windows of its own until the watch has seen one mapped.

        The watcher may not yet have selected the root's events when a probe
        maps its window (its start-up is slower on a cold machine), so a probe
        that went unseen is followed by another.
        """
        env = dict(os.environ, DISPLAY=xvfb.display)
        deadline = time.monotonic() + 10
        while not self.maps:
            if time.monotonic() > deadline:
                raise AssertionError("timed out after 10 s waiting for xev watching the root window")
            probe = subprocess.Popen(["xev", "-geometry", "10x10"], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            try:
                seen_by = time.monotonic() + 1
                while not self.maps and time.monotonic() < seen_by:
                    time.sleep(0.02)
            finally:
                harness.terminate(probe)

    def mapped(self, window, since):
        return next((t for w, t in list(self.maps) if w == window and t >= since), None)

    def close(self):
        harness.terminate(self.proc)
        self._thread.join(2)


def measure(desk):
    watch = MapWatch(desk.xvfb)
    times = []
    try:
        watch.wait_listening(desk.xvfb)
        for _ in range(STARTS):
            keyer = harness.Keyer(desk.xvfb, desk.pulse, workdir=tempfile.mkdtemp(prefix="zor-run-"))
            try:
                keyer.start()
                window = int(keyer.window)
                mapped = harness.wait_until(lambda: watch.mapped(window, keyer.started), timeout=5,
                                            what="the window's MapNotify")
                times.append((mapped - keyer.started) * 1000.0)
            finally:
                keyer.stop()
    finally:
        watch.close()
    note = (f"median of {STARTS} starts, no ZOR.INI; end = MapNotify via xev (event-driven, no polling "
            f"interval; stamped within a pipe read), all starts: " + ", ".join(f"{t:.0f}" for t in times) + " ms")
    return [Figure("start-up: process start to window mapped", median(times), "ms", 300, digits=1, note=note)]
