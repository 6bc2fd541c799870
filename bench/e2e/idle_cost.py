"""Idle cost: what the keyer takes from the station computer between overs.

30 s with the details panel shown (the heaviest idle: a label and the volume
refreshed on every 50 ms scan) and nothing on the clipboard for the keyer.
CPU is utime + stime of all the process's threads from /proc/<pid>/stat, in
clock ticks, so the share is known to 1 tick in 30 s; memory is VmRSS from
/proc/<pid>/status, the largest of one sample a second.

Beside it, the same 30 s of zor-idle-floor on the same X server: a bare Qt
window woken every 50 ms and nothing else, then the same window setting a
QLabel counter on every wake. What a wake-up costs depends on the machine
(under a hypervisor it is dear); the two floors show how much of the keyer's
figure any Qt program woken as often would pay here.
"""

import os
import subprocess
import time

from desk import ini_text, wait_started
from table import Figure

SECONDS = 30.0


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # After the command name: state is field 3, utime 14 and stime 15.
    return int(fields[11]) + int(fields[12])


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def watch(pid):
    """(CPU seconds used, seconds elapsed, largest VmRSS in KiB) over SECONDS."""
    hz = os.sysconf("SC_CLK_TCK")
    start, ticks = time.monotonic(), cpu_ticks(pid)
    largest = rss_kib(pid)
    while time.monotonic() - start < SECONDS:
        time.sleep(1.0)
        largest = max(largest, rss_kib(pid))
    return (cpu_ticks(pid) - ticks) / hz, time.monotonic() - start, largest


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
        used, elapsed, _ = watch(proc.pid)
    finally:
        proc.kill()
        proc.wait(5)
    return used / elapsed * 100.0


def measure(desk):
    keyer, shim = desk.keyer(ini=ini_text(ShowDetails=1))
    try:
        wait_started(keyer, shim)
        time.sleep(1.0)  # start-up's own work (fonts, first paint) is not idle
        used, elapsed, largest = watch(keyer.proc.pid)
    finally:
        desk.release()
    hz = os.sysconf("SC_CLK_TCK")
    share = used / elapsed * 100.0
    note = f"{elapsed:.0f} s, details shown; {used * 1000:.0f} ms of CPU, resolution {100 / hz / elapsed:.3f} %"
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
