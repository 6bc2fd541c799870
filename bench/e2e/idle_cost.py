"""Idle cost: what the keyer takes from the station computer between overs.

30 s with the details panel shown (the heaviest idle: a label and the volume
refreshed on every 50 ms scan) and nothing on the clipboard for the keyer.
CPU is utime + stime of all the process's threads from /proc/<pid>/stat, in
clock ticks, so the share is known to 1 tick in 30 s; memory is VmRSS from
/proc/<pid>/status, the largest of one sample a second.
"""

import os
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


def measure(desk):
    keyer, shim = desk.keyer(ini=ini_text(ShowDetails=1))
    try:
        wait_started(keyer, shim)
        time.sleep(1.0)  # start-up's own work (fonts, first paint) is not idle
        pid = keyer.proc.pid
        hz = os.sysconf("SC_CLK_TCK")
        start, ticks = time.monotonic(), cpu_ticks(pid)
        largest = rss_kib(pid)
        while time.monotonic() - start < SECONDS:
            time.sleep(1.0)
            largest = max(largest, rss_kib(pid))
        used = (cpu_ticks(pid) - ticks) / hz
        elapsed = time.monotonic() - start
    finally:
        desk.release()
    share = used / elapsed * 100.0
    note = f"{elapsed:.0f} s, details shown; {used * 1000:.0f} ms of CPU, resolution {100 / hz / elapsed:.3f} %"
    return [
        Figure("idle: CPU share of one core", share, "%", 0.5, digits=2, note=note),
        Figure("idle: resident memory (VmRSS, largest)", largest / 1024.0, "MB", 60, digits=1),
    ]
