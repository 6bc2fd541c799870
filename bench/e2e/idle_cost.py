"""Idle cost: what the keyer takes from the station computer between overs.

30 s with the details panel shown (the heaviest idle: a label and the volume
refreshed on every 50 ms scan) and nothing on the clipboard for the keyer.
CPU is the run time of all the process's threads, in nanoseconds, from
/proc/<pid>/task/*/schedstat (the scheduler's own account); utime + stime
from /proc/<pid>/stat, in clock ticks, is given beside it. Memory is VmRSS
from /proc/<pid>/status, the largest of one sample a second.

Beside it, the same 30 s of zor-idle-floor on the same X server: a bare Qt
window woken every 50 ms and nothing else, then the same window setting a
QLabel counter on every wake. What a wake-up costs depends on the machine
(under a hypervisor it is dear); the two floors show how much of the keyer's
figure any Qt program woken as often would pay here.
"""

import glob
import os
import subprocess
import time

from desk import ini_text, wait_started  # first: it puts tests/e2e on the path
import harness
from table import Figure

SECONDS = 30.0


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # After the command name: state is field 3, utime 14 and stime 15.
    return int(fields[11]) + int(fields[12])


def run_ns(pid):
    """Nanoseconds on a processor, summed over the threads there are now."""
    total = 0
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(path) as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return total


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def watch(pid):
    """(CPU seconds used, seconds elapsed, largest VmRSS in KiB, CPU seconds
    by clock ticks) over SECONDS."""
    hz = os.sysconf("SC_CLK_TCK")
    start, ns, ticks = time.monotonic(), run_ns(pid), cpu_ticks(pid)
    largest = rss_kib(pid)
    while time.monotonic() - start < SECONDS:
        time.sleep(1.0)
        largest = max(largest, rss_kib(pid))
    used_ns, used_ticks = run_ns(pid) - ns, cpu_ticks(pid) - ticks
    return used_ns / 1e9, time.monotonic() - start, largest, used_ticks / hz


def floor_share(desk, mode):
    path = os.environ.get("ZOR_IDLE_FLOOR")
    if not path or not os.access(path, os.X_OK):
        raise AssertionError("ZOR_IDLE_FLOOR does not name the built zor-idle-floor program")
    env = dict(os.environ, DISPLAY=desk.xvfb.display)
    proc = subprocess.Popen([path, mode], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(2.0)  # its start-up is not idle either
        if proc.poll() is not None:
            raise AssertionError(f"zor-idle-floor {mode} exited with {proc.returncode}")
        used, elapsed, _, _ = watch(proc.pid)
    finally:
        harness.terminate(proc)
    return used / elapsed * 100.0


def measure(desk):
    keyer, shim = desk.keyer(ini=ini_text(ShowDetails=1))
    try:
        wait_started(keyer, shim)
        time.sleep(1.0)  # start-up's own work (fonts, first paint) is not idle
        used, elapsed, largest, by_ticks = watch(keyer.proc.pid)
    finally:
        desk.release()
    share = used / elapsed * 100.0
    note = (f"{elapsed:.0f} s, details shown; {used * 1000:.1f} ms of CPU (schedstat), "
            f"{used / (elapsed * 20) * 1e6:.0f} us per 50 ms scan; by clock ticks "
            f"{by_ticks * 1000:.0f} ms = {by_ticks / elapsed * 100:.2f} %")
    wake = floor_share(desk, "wake")
    label = floor_share(desk, "label")
    return [
        Figure("idle: CPU share of one core", share, "%", 0.5, digits=2, note=note),
        Figure("idle floor: bare Qt window woken every 50 ms", wake, "%", digits=2,
               note="zor-idle-floor wake, same X server, same 30 s: what waking alone costs on this machine"),
        Figure("idle floor: the same, setting a QLabel counter", label, "%", digits=2,
               note="zor-idle-floor label: a plain Qt label refreshed as the details panel's counter is"),
        Figure("idle: resident memory (VmRSS, largest)", largest / 1024.0, "MB", 60, digits=1),
    ]
