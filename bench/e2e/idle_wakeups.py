"""Idle wake-ups: how often each thread of an idle keyer wakes, beside cwdaemon idle.

One minute with nothing to do (nothing on the clipboard, no datagram,
PTTDetect 0, the UDP port open, the sound server there), four keyers at once: windowed (each on an X server of its own)
and --headless, each with the details hidden and shown. In the same minute,
Debian's cwdaemon idle on its pty, and two bare Qt windows woken 20 times a
second (zor-idle-floor wake: what the keyer's two threads cost woken at the
scan's rate, as they were). Idle processes do not disturb each other, so
they run side by side and the whole takes one minute.

A wake-up is a switch onto a processor: voluntary_ctxt_switches +
nonvoluntary_ctxt_switches of /proc/PID/task/TID/status, read at the start
and at the end of the minute (a thread that began meanwhile counts from 0).
CPU is schedstat's run time of every thread, as in idle_cost.
"""

import collections
import glob
import os
import subprocess
import time

from desk import ini_text, wait_started  # first: it puts tests/e2e on the path
import harness
import lines
import netkeyer
import network
from idle_cost import run_ns
from netkeyer import HeadlessKeyer
from table import Figure

SECONDS = 60.0


def switches(pid):
    """{tid: (thread name, context switches so far)} of a process."""
    found = {}
    for path in glob.glob(f"/proc/{pid}/task/*/status"):
        try:
            with open(path) as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
        except (FileNotFoundError, ProcessLookupError):
            continue  # a thread that ended meanwhile
        count = int(fields["voluntary_ctxt_switches"]) + int(fields["nonvoluntary_ctxt_switches"])
        found[int(path.split("/")[4])] = (fields["Name"].strip(), count)
    return found


class Watched:
    """One idle process, its switches and CPU counted over the minute."""

    def __init__(self, label, pid):
        self.label = label
        self.pid = pid

    def begin(self):
        self.before = switches(self.pid)
        self.ns = run_ns(self.pid)

    def end(self, elapsed):
        after = switches(self.pid)
        by_name = collections.Counter()
        for tid, (name, count) in after.items():
            by_name[name] += count - self.before.get(tid, (name, 0))[1]
        self.rates = {name: count / elapsed for name, count in by_name.items()}
        self.total = sum(self.rates.values())
        self.share = (run_ns(self.pid) - self.ns) / 1e9 / elapsed * 100.0

    def threads_text(self):
        return ", ".join(f"{name} {rate:.2f}/s" for name, rate in sorted(self.rates.items(), key=lambda i: -i[1]))


class OtherDisplay:
    """An X server of its own beside the desk's, for a second windowed keyer."""

    def __init__(self, desk):
        self.xvfb = harness.Xvfb()
        self.pulse = desk.pulse
        self.addCleanup = desk.addCleanup


def floor_window(desk):
    path = os.environ.get("ZOR_IDLE_FLOOR")
    if not path or not os.access(path, os.X_OK):
        raise AssertionError("ZOR_IDLE_FLOOR does not name the built zor-idle-floor program")
    proc = subprocess.Popen([path, "wake"], env=dict(os.environ, DISPLAY=desk.xvfb.display),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    desk.addCleanup(harness.terminate, proc)
    return proc


def measure(desk):
    other = OtherDisplay(desk)
    headless = []
    cwdaemon = None
    # The desk's sound server for the headless keyers too, as the windowed
    # ones have it (without one, its thread looks for it once a second).
    sound = {key: value for key, value in desk.pulse.env.items()
             if key.startswith(("PULSE_", "XDG_RUNTIME_DIR", "HOME"))}
    try:
        watched = []
        for details, place in ((0, desk), (1, other)):
            # Each listens on a port of its own, as a station's keyer does:
            # one that cannot bind would try again every second.
            keyer, shim = lines.start_keyer(place, ini=ini_text(ShowDetails=details, PTTDetect=0,
                                                                UdpPort=netkeyer.free_udp_port()))
            wait_started(keyer, shim)
            watched.append(Watched(f"windowed, details {'shown' if details else 'hidden'}", keyer.proc.pid))
        for details in (0, 1):
            keyer = HeadlessKeyer(ini=ini_text(ShowDetails=details, PTTDetect=0), env=sound).start()
            headless.append(keyer)
            watched.append(Watched(f"--headless, details {'shown' if details else 'hidden'}", keyer.proc.pid))
        cwdaemon = network.Cwdaemon()
        watched.append(Watched("cwdaemon", cwdaemon.proc.pid))
        floors = [Watched(f"zor-idle-floor wake {n}", floor_window(desk).pid) for n in (1, 2)]
        time.sleep(2.0)  # start-up's own work (fonts, first paint) is not idle
        for w in watched + floors:
            w.begin()
        began = time.monotonic()
        time.sleep(SECONDS)
        elapsed = time.monotonic() - began
        for w in watched + floors:
            w.end(elapsed)
    finally:
        for keyer in headless:
            keyer.stop()
        if cwdaemon:
            cwdaemon.stop()
        desk.release()
        other.xvfb.stop()
    two_windows = sum(f.share for f in floors)
    figures = []
    for w in watched:
        shown = "shown" in w.label
        is_keyer = w.label != "cwdaemon"
        figures.append(Figure(f"idle wake-ups, {w.label}: whole process", w.total, "/s",
                              1.0 if is_keyer and not shown else None, digits=2,
                              note=f"{elapsed:.0f} s, by thread: {w.threads_text() or 'none'}"))
        limit = None
        if is_keyer:
            limit = round(two_windows + 0.1, 3) if shown else 0.05
        figures.append(Figure(f"idle CPU, {w.label}", w.share, "%", limit, digits=3,
                              note="" if not shown or not is_keyer else
                              f"target: two bare Qt windows woken 20 times a second + 0.1 % "
                              f"({' + '.join(f'{f.share:.3f}' for f in floors)} % in the same minute)"))
    figures.append(Figure("idle CPU, two bare Qt windows woken 20 times a second", two_windows, "%", digits=3,
                          note="zor-idle-floor wake, twice, the same minute: " +
                               "; ".join(f"{f.total:.1f} wake-ups/s" for f in floors)))
    return figures
