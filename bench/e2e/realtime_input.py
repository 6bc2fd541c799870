"""Key edges under the inputs that once kept the keyer thread from blocking.

Run as root (SCHED_FIFO, no RLIMIT_RTTIME hard limit): the keyer sends at
speed 200 while (1) two local senders flood its UDP port, (2) a voice command
names a path through a directory of 100,000 files; and (3) it starts on a
1 MiB ZOR.INI of alternating Wave= lines. Prints the largest |edge error|
against the unit grid, the longest key-down and the keyer thread's processor
time at the end of start-up (/proc/PID/task/TID/schedstat).

    ZOR_BIN=build/zor ZOR_SHIM=build/tests/e2e/shim/zor-line-shim.so python3 bench/e2e/realtime_input.py
"""

import os
import subprocess
import sys
import time

from desk import Desk, ini_text, wait_started  # first: it puts tests/e2e on the path
import harness
import lines
import morse
import netkeyer
import rtkit_env
import test_realtime

SPEED = 200
UNIT = 6000 // SPEED / 1000.0
TEXT = "CQ TEST DE DL1ABC DL1ABC TEST CQ TEST DE DL1ABC DL1ABC K"


def errors_ms(events, before, cut=False):
    """|edge error| of every key edge seen after before, against first edge + n units."""
    expected = morse.edges(morse.units(TEXT))
    seen = []
    for down, up in lines.key_down_spans(events[before:]):
        seen.append(down)
        if up is not None:
            seen.append(up)
    if cut:
        seen = seen[:-1]  # the abort's lift is not on the grid
    first = seen[0]
    return [abs((t - (first + n * UNIT)) * 1000.0) for t, (n, _) in zip(seen, expected)]


def longest_down_ms(events, before):
    return max(up - down for down, up in lines.key_down_spans(events[before:]) if up is not None) * 1000.0


def keyer_cpu_ms(pid):
    tid = rtkit_env.thread_named(pid, rtkit_env.KEYER_THREAD)
    with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e6


def sent_and_ended(shim, before, timeout=60):
    return shim.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev[before:])), timeout=timeout,
                            what="PTT off")


def flood(desk):
    port = netkeyer.free_udp_port()
    keyer, shim = desk.keyer(ini=ini_text(TXDelayOn=50, TXDelayOff=50, UdpPort=port))
    wait_started(keyer, shim)
    before = len(shim.serial_events())
    keyer.set_clipboard(f"{{$QuorinZOR;1;1;{TEXT};{SPEED};0}}")
    senders = [subprocess.Popen([sys.executable, "-c", test_realtime.FLOOD, str(port), "9"],
                                stdout=subprocess.PIPE, text=True) for _ in range(2)]
    events = sent_and_ended(shim, before)
    sent = sum(int(p.communicate(timeout=60)[0]) for p in senders)
    alive = keyer.proc.poll() is None
    e = errors_ms(events, before)
    print(f"flood: {sent} datagrams from two senders; keyer alive {alive}; {len(e)} edges, "
          f"max |edge error| {max(e):.3f} ms; longest key-down {longest_down_ms(events, before):.1f} ms")
    desk.release()


def voice(desk):
    keyer, shim = desk.keyer(ini=ini_text(TXDelayOn=50, TXDelayOff=50))
    wait_started(keyer, shim)
    test_realtime.make_big_directory(os.path.join(keyer.dir, "msg"))
    before = len(shim.serial_events())
    keyer.set_clipboard(f"{{$QuorinZOR;1;1;{TEXT};{SPEED};0}}")
    shim.wait_events(lambda ev: len(lines.key_down_spans(ev[before:])) >= 10, timeout=10, what="CW going")
    asked = time.monotonic()
    keyer.set_clipboard("{$QuorinZOR;1;2;" + test_realtime.BIG_PATH + ";0}")
    events = sent_and_ended(shim, before)
    told = time.monotonic() - asked
    e = errors_ms(events, before, cut=True)
    print(f"voice path through 100,000 files: CW ended {told:.2f} s after the command; {len(e)} edges, "
          f"max |edge error| {max(e):.3f} ms; longest key-down {longest_down_ms(events, before):.1f} ms "
          f"(a dash is {3 * UNIT * 1000:.0f} ms)")
    desk.release()


def big_ini(desk):
    ini = ini_text(TXDelayOn=50, TXDelayOff=50)
    pair = "Wave=0\r\nWave=65535\r\n"
    ini += pair * (((1 << 20) - len(ini)) // len(pair))
    keyer, shim = desk.keyer(ini=ini)
    wait_started(keyer, shim)
    harness.wait_until(lambda: "thread at" in keyer.stderr_text(), what="the priority line")
    print(f"1 MiB ZOR.INI: keyer thread {keyer_cpu_ms(keyer.proc.pid):.0f} ms on the processor by the end of "
          f"start-up; {keyer.stderr_text().strip().splitlines()[-1]}")
    desk.release()


def main():
    rtkit_env.require_root()
    desk = Desk()
    try:
        for step in (flood, voice, big_ini):
            try:
                step(desk)
            except AssertionError as error:
                print(f"{step.__name__}: {error}")
                desk.release()
    finally:
        desk.close()


if __name__ == "__main__":
    main()
