"""Key edges under the inputs that once kept the keyer thread from blocking.

Run as root (SCHED_FIFO, no RLIMIT_RTTIME hard limit): (1) two local senders
flood the UDP port with text, which the keyer sends meanwhile; (2) at speed
200 a voice command names a path through a directory of 100,000 files; and
(3) it starts on a 1 MiB ZOR.INI of alternating Wave= lines. Prints the largest |edge error|
against the unit grid, the longest key-down and the keyer thread's processor
time at the end of start-up (/proc/PID/task/TID/schedstat).

    ZOR_BIN=build/zor ZOR_SHIM=build/tests/e2e/shim/zor-line-shim.so python3 bench/e2e/realtime_input.py

prints them; `make bench` takes them as one of its steps (measure).
"""

import os
import subprocess
import sys
import time

from desk import Desk, ini_text, wait_started  # first: it puts tests/e2e on the path
import harness
import lines
import netkeyer
import rtkit_env
import test_realtime
from table import Figure, render

SPEED = 200
UNIT = 6000 // SPEED / 1000.0


def longest_down_ms(events, before):
    return max(up - down for down, up in lines.key_down_spans(events[before:]) if up is not None) * 1000.0


def keyer_cpu_ms(pid):
    tid = rtkit_env.thread_named(pid, rtkit_env.KEYER_THREAD)
    with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e6


def sent_and_ended(shim, before, timeout=60):
    return shim.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev[before:])), timeout=timeout,
                            what="PTT off")


def grid_errors_ms(events, before, unit):
    """|edge error| of every key edge after before against the nearest point of the unit grid of the first."""
    seen = []
    for down, up in lines.key_down_spans(events[before:]):
        seen += [down] + ([up] if up is not None else [])
    first = seen[0]
    return [abs((t - first) / unit - round((t - first) / unit)) * unit * 1000.0 for t in seen]


def flood(desk):
    """The flood's own text keyed at 24 wpm (50 ms units) while the flood goes on, cut by ESC 4."""
    port = netkeyer.free_udp_port()
    keyer, shim = desk.keyer(ini=ini_text(TXDelayOn=50, TXDelayOff=50, UdpPort=port))
    wait_started(keyer, shim)
    before = len(shim.serial_events())
    senders = [subprocess.Popen([sys.executable, "-c", test_realtime.FLOOD, str(port), "9"],
                                stdout=subprocess.PIPE, text=True) for _ in range(2)]
    sent = sum(int(p.communicate(timeout=60)[0]) for p in senders)
    logger = netkeyer.Logger(port)
    logger.send(b"\x1b4")
    logger.close()
    events = sent_and_ended(shim, before)
    alive = keyer.proc.poll() is None
    desk.release()
    if not alive:
        raise AssertionError("the keyer died in the flood")
    e = grid_errors_ms(events, before, 0.050)[:-1]  # ESC 4's lift is not on the grid
    return [Figure("CW during a UDP flood: max |edge error|", max(e), "ms", 1.0,
                   note=f"{sent} text datagrams from two senders in 9 s, keyed at 24 wpm: {len(e)} edges "
                        f"against the nearest 50 ms point; longest key-down {longest_down_ms(events, before):.1f} ms")]


def voice(desk):
    keyer, shim = desk.keyer(ini=ini_text(TXDelayOn=50, TXDelayOff=50))
    wait_started(keyer, shim)
    test_realtime.make_big_directory(os.path.join(keyer.dir, "msg"))
    before = len(shim.serial_events())
    # Zeros, five dashes each: the key is down 15 units of every 22, so a look-up
    # on the keyer thread most often holds a dash.
    keyer.set_clipboard(f"{{$QuorinZOR;1;1;{'0' * 40};{SPEED};0}}")
    shim.wait_events(lambda ev: len(lines.key_down_spans(ev[before:])) >= 10, timeout=10, what="CW going")
    asked = time.monotonic()
    keyer.set_clipboard("{$QuorinZOR;1;2;" + test_realtime.BIG_PATH + ";0}")
    events = sent_and_ended(shim, before)
    told = time.monotonic() - asked
    e = grid_errors_ms(events, before, UNIT)[:-1]  # the abort's lift is not on the grid
    longest = longest_down_ms(events, before)
    desk.release()
    return [Figure("CW during a voice look-up through 100,000 names: max |edge error|", max(e), "ms", 1.0,
                   note=f"the missing file ended the CW {told:.2f} s after the command; {len(e)} edges"),
            Figure("  its longest key-down", longest, "ms", 3 * UNIT * 1000 + 1.0, digits=1,
                   note=f"a dash is {3 * UNIT * 1000:.0f} ms")]


def big_ini(desk):
    ini = ini_text(TXDelayOn=50, TXDelayOff=50)
    pair = "Wave=0\r\nWave=65535\r\n"
    ini += pair * (((1 << 20) - len(ini)) // len(pair))
    keyer, shim = desk.keyer(ini=ini)
    wait_started(keyer, shim)
    harness.wait_until(lambda: "thread at" in keyer.stderr_text(), what="the priority line")
    cpu = keyer_cpu_ms(keyer.proc.pid)
    said = [line for line in keyer.stderr_text().splitlines() if "thread at" in line][0]
    desk.release()
    return [Figure("start-up on a 1 MiB ZOR.INI of Wave= lines: keyer thread's processor time", cpu, "ms",
                   digits=0, note=said)]


def measure(desk):
    figures = []
    for step in (flood, voice, big_ini):
        try:
            figures += step(desk)
        except AssertionError as error:
            desk.release()
            figures.append(Figure(f"{step.__name__}: not measured ({error})", float("nan"), "", None))
    return figures


def main():
    rtkit_env.require_root()
    desk = Desk()
    try:
        print(render(measure(desk), "Key edges under inputs that once kept the keyer thread busy"))
    finally:
        desk.close()


if __name__ == "__main__":
    main()
