"""Command latency: a PTT command put on the clipboard until the PTT line rises.

The clock starts when the clipboard is set, that is when xclip takes the
selection: xclip -verbose stays in the foreground, says "Waiting for selection
request number 1" on stderr and sends SetSelectionOwner straight after (a
tenth of a millisecond later, by strace). The figure covers the X server
telling the keyer, the keyer fetching the text, its next 50 ms scan and the
RTS write. xclip's own start-up (spawn until it holds the selection) is
reported beside it, and so is the whole road from the spawn: a logger that
owns the clipboard from its running process has no start-up to pay.
"""

import random
import time

from desk import ini_text, wait_started  # first: it puts tests/e2e on the path
import lines
from harness import ClipboardOwner
from stats import median, percentile
from table import Figure

COMMANDS = 50
PTT_ON = "{$QuorinZOR;1;4;}"
ABORT = "{$QuorinZOR;1;8;}"


def rts_changes(events, after, level):
    return [e.t for e in events if isinstance(e, lines.SerialEvent) and e.t >= after and e.rts == level]


def measure(desk):
    keyer, shim = desk.keyer(ini=ini_text(TXDelayOn=50, TXDelayOff=50))
    wait_started(keyer, shim)
    # A logger's commands come whenever the operator presses a key: spread
    # them over the keyer's 50 ms scan rather than letting this loop fall
    # into step with it. Seeded, so runs differ only by the machine.
    phase = random.Random(1677)
    latencies, startups, from_spawn = [], [], []
    owners = []
    try:
        for _ in range(COMMANDS):
            time.sleep(phase.uniform(0.0, 0.05))
            owner = ClipboardOwner(keyer.env, PTT_ON)
            owners.append(owner)
            events = shim.wait_events(lambda ev: rts_changes(ev, owner.owned, 1), timeout=5, what="PTT on")
            raised = rts_changes(events, owner.owned, 1)[0]
            latencies.append((raised - owner.owned) * 1000.0)
            startups.append((owner.owned - owner.spawned) * 1000.0)
            from_spawn.append((raised - owner.spawned) * 1000.0)
            abort = ClipboardOwner(keyer.env, ABORT)
            owners.append(abort)
            shim.wait_events(lambda ev: rts_changes(ev, abort.owned, 0), timeout=5, what="PTT off after the abort")
            # An owner that lost the selection to the next one has ended.
            for old in owners[:-1]:
                old.end()
            del owners[:-1]
    finally:
        for owner in owners:
            owner.end()
        desk.release()
    note = f"{COMMANDS} PTT commands, each followed by an abort; start = xclip holds the selection"
    return [
        Figure("command: clipboard to PTT, median", median(latencies), "ms", digits=1, note=note),
        Figure("command: clipboard to PTT, p99", percentile(latencies, 99), "ms", 52, digits=1,
               note="the design allows one 50 ms scan"),
        Figure("command: xclip's start-up, median", median(startups), "ms", digits=1),
        Figure("command: xclip's start-up, p99", percentile(startups, 99), "ms", digits=1),
        Figure("command: from xclip's spawn, p99", percentile(from_spawn, 99), "ms", digits=1,
               note="start-up and latency together, as a logger that starts xclip for every command would see"),
    ]
