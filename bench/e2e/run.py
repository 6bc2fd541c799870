"""`make bench`, second half: the real zor program through the end-to-end harness.

Needs ZOR_BIN (the zor program) and ZOR_SHIM (zor-line-shim), as the e2e tests
do, and ZOR_IDLE_FLOOR (zor-idle-floor) for the idle floors; root for the rows
by priority, which make a normal user and a RealtimeKit of their own. Prints one table: figure, value, target, met? A missed target is a
finding, not a failure: the exit status is 0 whenever every figure was
measured.

Arguments, if any, pick the steps whose names contain one of them
(`make bench BENCH_STEPS="'idle wake-ups'"`).
"""

import os
import platform
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from desk import Desk  # noqa: E402  (first: it puts tests/e2e on the path)
import command_latency  # noqa: E402
import cw_timing  # noqa: E402
import idle_cost  # noqa: E402
import idle_timing  # noqa: E402
import idle_wakeups  # noqa: E402
import network  # noqa: E402
import realtime_input  # noqa: E402
import startup  # noqa: E402
import voice_onset  # noqa: E402
import winkeyer  # noqa: E402
from table import render  # noqa: E402

STEPS = (
    ("start-up", startup.measure),
    ("idle cost", idle_cost.measure),
    ("idle wake-ups by thread, beside cwdaemon", idle_wakeups.measure),
    ("command latency", command_latency.measure),
    ("voice onset", voice_onset.measure),
    ("CW timing, idle", lambda desk: cw_timing.measure(desk, load=False)),
    ("CW timing, under load", lambda desk: cw_timing.measure(desk, load=True)),
    ("CW timing beside busy processes, by priority", cw_timing.measure_priority),
    ("network keying, beside cwdaemon", network.measure),
    ("WinKeyer line, beside cwdaemon", winkeyer.measure),
    ("marks and spaces on an idle machine, by priority and PM QoS, beside cwdaemon", idle_timing.measure),
    ("CW under a flood, a huge voice look-up, a 1 MiB ZOR.INI", realtime_input.measure),
)


def load_average():
    return " ".join(f"{v:.2f}" for v in os.getloadavg())


def main():
    # The keyer runs in a scratch directory of its own: paths given relative
    # to where make runs must not depend on that.
    for name in ("ZOR_BIN", "ZOR_SHIM", "ZOR_IDLE_FLOOR"):
        if os.environ.get(name):
            os.environ[name] = os.path.abspath(os.environ[name])
    began = time.monotonic()
    machine = f"{platform.node()}: {os.cpu_count()} CPUs, Linux {platform.release()}, load {load_average()} at start"
    figures = []
    desk = Desk()
    try:
        picked = [(name, step) for name, step in STEPS if not sys.argv[1:] or any(a in name for a in sys.argv[1:])]
        for name, step in picked:
            print(f"bench e2e: {name} ...", file=sys.stderr, flush=True)
            figures += step(desk)
    finally:
        desk.close()
    machine += f", {load_average()} at end; {time.monotonic() - began:.0f} s"
    print(render(figures, f"Quorin ZOR end to end ({machine})"))


if __name__ == "__main__":
    main()
