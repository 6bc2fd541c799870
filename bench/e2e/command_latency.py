"""Command latency: a PTT command put on the clipboard until the PTT line rises.

The clock starts just before xclip is spawned, so the figure covers the whole
road a logger's command takes here: xclip starting up and taking the
selection, the X server telling the keyer, the keyer fetching the text, its
next 50 ms scan, the RTS write. xclip's own time (spawn until its foreground
part exits) is measured around the call and reported beside it, and so is the
rest, from xclip's return. xclip forks first and its background part sends
the SetSelectionOwner request as the foreground part exits (within a
millisecond, by strace), so the figure from xclip's return is the keyer's own
share, give or take that millisecond. A logger that owns the clipboard from
its running process has no start-up to pay.
"""

import random
import time

from desk import ini_text, wait_started  # first: it puts tests/e2e on the path
import lines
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
    latencies, xclip_times, after_xclip = [], [], []
    try:
        for _ in range(COMMANDS):
            time.sleep(phase.uniform(0.0, 0.05))
            start = time.monotonic()
            keyer.set_clipboard(PTT_ON)
            xclip_times.append((time.monotonic() - start) * 1000.0)
            events = shim.wait_events(lambda ev: rts_changes(ev, start, 1), timeout=5, what="PTT on")
            latencies.append((rts_changes(events, start, 1)[0] - start) * 1000.0)
            after_xclip.append(latencies[-1] - xclip_times[-1])
            after = time.monotonic()
            keyer.set_clipboard(ABORT)
            shim.wait_events(lambda ev: rts_changes(ev, after, 0), timeout=5, what="PTT off after the abort")
    finally:
        desk.release()
    note = f"{COMMANDS} PTT commands, each followed by an abort; start = just before xclip is spawned"
    return [
        Figure("command: clipboard to PTT, median", median(latencies), "ms", digits=1, note=note),
        Figure("command: clipboard to PTT, p99", percentile(latencies, 99), "ms", 52, digits=1),
        Figure("command: of which xclip, median", median(xclip_times), "ms", digits=1),
        Figure("command: of which xclip, p99", percentile(xclip_times, 99), "ms", digits=1),
        Figure("command: from xclip's return, median", median(after_xclip), "ms", digits=1),
        Figure("command: from xclip's return, p99", percentile(after_xclip, 99), "ms", 52, digits=1,
               note="the keyer's own share: xclip's background part takes the selection as its foreground "
                    "part exits; the design allows one 50 ms scan"),
    ]
