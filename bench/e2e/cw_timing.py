"""CW edge timing: every key edge of a long message against the ideal grid.

The keyer is told to send a message long enough to be cut at 252 units, at
speed 100 (60 ms units) and 200 (30 ms units). The shim stamps every DTR
write with CLOCK_MONOTONIC; each rise and fall is compared with the time it
should have had, first edge + n units, n taken from the Morse of the text.

Then speed 200 with the details shown beside 15 busy processes of a normal
user, the keyer run as root, as that user with RealtimeKit (a private system
bus, polkitd and rtkit-daemon: tests/e2e/rtkit_env.py) and as that user
without: what the priority the keyer thread gets is worth on a loaded
station computer, and what the keyer costs while it sends.
"""

import threading
import time

from desk import ini_text, wait_started  # first: it puts tests/e2e on the path
import lines
import morse
import rtkit_env
from floor import Floor
from idle_cost import run_ns
from stats import median, percentile
from table import Figure

# 539 units in full, so the store cuts it: 252 units sent, the last one key
# down, and the final lift falls exactly 252 units after the first edge.
MESSAGE = "CQ TEST DE DL1ABC DL1ABC TEST CQ TEST DE DL1ABC DL1ABC K"
SPEEDS = (100, 200)
DELAY_MS = 50  # TXDelayOn and TXDelayOff: short, they are not measured here
LOAD_PERIOD = 0.2


class ClipboardTraffic:
    """A logger's other clipboard use: a text not for the keyer every 200 ms."""

    def __init__(self, keyer, period=LOAD_PERIOD):
        self.keyer = keyer
        self.period = period
        self.count = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name="clipboard-traffic", daemon=True)

    def _run(self):
        start = time.monotonic()
        while not self._stop.is_set():
            self.count += 1
            self.keyer.set_clipboard(f"DL1ABC 599 001 {self.count}")
            # On a fixed grid, so a slow xclip does not thin out the traffic.
            self._stop.wait(max(0.0, start + self.count * self.period - time.monotonic()))

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(5)


def key_edges(events):
    """[(t, down?)] of every key change inside PTT."""
    result = []
    for down, up in lines.key_down_spans(events):
        result.append((down, True))
        if up is not None:
            result.append((up, False))
    return result


def send_and_measure(keyer, shim, speed, load):
    unit = (6000 // speed) / 1000.0
    expected = morse.edges(morse.units(MESSAGE))
    if expected[-1][0] != 252:
        raise AssertionError(f"the message is {expected[-1][0]} units, not 252")
    before = len(shim.serial_events())
    floor = Floor(6000 // speed, 252 * unit + DELAY_MS / 1000.0)
    keyer.set_clipboard(f"{{$QuorinZOR;1;1;{MESSAGE};{speed};0}}")

    def finished(events):
        return lines.ended(lines.ptt_intervals(events[before:]))

    def run_to_end():
        return shim.wait_events(finished, timeout=252 * unit + 10, what=f"the message at speed {speed} sent")

    if load:
        shim.wait_events(lambda ev: lines.ptt_intervals(ev[before:]), timeout=5, what="PTT on")
        with ClipboardTraffic(keyer) as traffic:
            events = run_to_end()
        traffic_count = traffic.count
    else:
        events = run_to_end()
        traffic_count = 0
    seen = key_edges(events[before:])
    if [down for _, down in seen] != [down for _, down in expected]:
        raise AssertionError(f"speed {speed}: {len(seen)} key edges seen, {len(expected)} expected")
    first = seen[0][0]
    errors_ms = [((t - (first + n * unit)) * 1000.0) for (t, _), (n, _) in zip(seen, expected)]
    return errors_ms, len(seen), traffic_count, floor.lateness()


def measure(desk, load):
    settings = dict(TXDelayOn=DELAY_MS, TXDelayOff=DELAY_MS)
    if load:
        settings["ShowDetails"] = 1
    keyer, shim = desk.keyer(ini=ini_text(**settings))
    wait_started(keyer, shim)
    figures = []
    condition = "load" if load else "idle"
    try:
        for speed in SPEEDS:
            errors, count, traffic, floor = send_and_measure(keyer, shim, speed, load)
            size = [abs(e) for e in errors]
            label = f"CW {condition} speed {speed}"
            note = f"{count} edges over 252 units"
            if load:
                note += f", details shown, {traffic} clipboard texts not for the keyer"
            figures += [
                Figure(f"{label}: median |edge error|", median(size), "ms", note=note),
                Figure(f"{label}: p99 |edge error|", percentile(size, 99), "ms", 0.2),
                Figure(f"{label}: max |edge error|", max(size), "ms", 1.0),
                Figure(f"{label}: drift (last edge error)", errors[-1], "ms", 0.1, signed=True),
                Figure(f"{label}: machine floor p99", percentile(floor, 99), "ms",
                       note=f"a bare timerfd on the same grid beside the keyer, {len(floor)} ticks: "
                            f"median {median(floor):.3f} ms, largest {max(floor):.3f} ms late"),
            ]
    finally:
        desk.release()
    return figures


BUSY_SPEED = 200
BUSY_COUNT = 15


def priority_said(keyer):
    """The keyer's one line on the priority it got, or what stands for it."""
    said = [line for line in keyer.stderr_text().splitlines() if "thread at" in line]
    return said[0] if said else "no priority line on standard error"


def measure_beside_busy(desk, label, user, keyer_user, env):
    """Speed 200, details shown, BUSY_COUNT busy processes of user; the keyer as keyer_user (None: root)."""
    busy = rtkit_env.BusyProcesses(user, BUSY_COUNT)
    try:
        keyer, shim = desk.keyer(ini=ini_text(ShowDetails=1, TXDelayOn=DELAY_MS, TXDelayOff=DELAY_MS), env=env,
                                 user=keyer_user)
        wait_started(keyer, shim)
        time.sleep(1.0)  # start-up's own work (fonts, first paint) is not sending
        pid = keyer.proc.pid
        tid = rtkit_env.thread_named(pid, rtkit_env.KEYER_THREAD)
        policy, rt_priority, nice = rtkit_env.policy(pid, tid)
        said = priority_said(keyer)
        used, began = run_ns(pid), time.monotonic()
        errors, count, _, floor = send_and_measure(keyer, shim, BUSY_SPEED, load=False)
        share = (run_ns(pid) - used) / 1e9 / (time.monotonic() - began) * 100.0
    finally:
        desk.release()
        busy.stop()
    size = [abs(e) for e in errors]
    name = f"CW beside {BUSY_COUNT} busy processes, {label}"
    return [
        Figure(f"{name}: p99 |edge error|", percentile(size, 99), "ms", 0.1,
               note=f"{count} edges at speed {BUSY_SPEED}, details shown; keyer thread {policy} {rt_priority} "
                    f"nice {nice}; \"{said}\"; a bare timerfd beside it {percentile(floor, 99):.3f} ms "
                    f"late at p99"),
        Figure(f"{name}: max |edge error|", max(size), "ms", 0.5),
        Figure(f"{name}: keyer CPU share while sending (all threads)", share, "%", 1.0, digits=2),
    ]


def measure_priority(desk):
    """The three rows: root, a normal user with RealtimeKit, the same user without."""
    rtkit_env.require_root()
    user = rtkit_env.NormalUser()
    rtkit = None
    try:
        rtkit_env.share_sound_server(desk.pulse)
        rtkit = rtkit_env.RealtimeKit(user)
        as_user = (user.uid, user.gid)
        figures = measure_beside_busy(desk, "root", user, None, rtkit_env.NO_BUS_ENV)
        figures += measure_beside_busy(desk, "user with rtkit", user, as_user, dict(user.env(), **rtkit.env))
        figures += measure_beside_busy(desk, "user without rtkit", user, as_user,
                                       dict(user.env(), **rtkit_env.NO_BUS_ENV))
    finally:
        if rtkit:
            rtkit.stop()
        user.remove()
    return figures
