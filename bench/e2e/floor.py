"""The machine's own floor for timed wake-ups, measured beside the keyer.

A bare periodic timerfd (through ctypes, the same system calls the keyer's
timers make, timer slack 1 ns as the keyer sets it) on the grid of a CW unit,
in a process of its own while the keyer sends. Its lateness is what the
kernel and the other load on the machine give any program; what the keyer
adds on top of it is the keyer's.

Run as a program: floor.py <interval ms> <seconds>; prints one lateness in ms
per tick.
"""

import ctypes
import os
import struct
import subprocess
import sys
import time

CLOCK_MONOTONIC = 1
TFD_TIMER_ABSTIME = 1
PR_SET_TIMERSLACK = 29


class Timespec(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]


class Itimerspec(ctypes.Structure):
    _fields_ = [("it_interval", Timespec), ("it_value", Timespec)]


def timespec(ns):
    return Timespec(ns // 1_000_000_000, ns % 1_000_000_000)


def run(interval_ms, seconds):
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_TIMERSLACK, ctypes.c_ulong(1), 0, 0, 0)
    fd = libc.timerfd_create(CLOCK_MONOTONIC, 0)
    if fd < 0:
        raise OSError(ctypes.get_errno(), "timerfd_create")
    interval = int(interval_ms * 1_000_000)
    origin = time.monotonic_ns()
    arming = Itimerspec(timespec(interval), timespec(origin + interval))
    if libc.timerfd_settime(fd, TFD_TIMER_ABSTIME, ctypes.byref(arming), None) != 0:
        raise OSError(ctypes.get_errno(), "timerfd_settime")
    served = 0
    out = []
    for _ in range(int(seconds * 1000 / interval_ms)):
        count, = struct.unpack("Q", os.read(fd, 8))
        now = time.monotonic_ns()
        due = origin + (served + 1) * interval
        served += count
        out.append((now - due) / 1e6)
    os.close(fd)
    return out


class Floor:
    """floor.py in the background for the length of one measurement."""

    def __init__(self, interval_ms, seconds):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), str(interval_ms), str(seconds)],
                                     stdout=subprocess.PIPE, text=True)

    def lateness(self):
        out, _ = self.proc.communicate(timeout=120)
        return [float(v) for v in out.split()]


if __name__ == "__main__":
    for value in run(float(sys.argv[1]), float(sys.argv[2])):
        print(f"{value:.4f}")
