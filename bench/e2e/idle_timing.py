"""Marks and spaces on an idle machine: a TLF-like session, by priority and PM QoS, beside cwdaemon.

What a contest logger sends over cwdaemon's protocol (the speed, then the
words: network.lengths, PARIS at 30 and 60 wpm, three texts at each) to a
--headless keyer with nothing else running beside it (no busy processes, no
floor timer): the processors sleep deep between the elements, and a wake-up
comes late unless the keyer holds them quick to wake (/dev/cpu_dma_latency)
while it sends.
Four keyers, one after the other: as root and as a normal user with
RealtimeKit (tests/e2e/rtkit_env.py), each with and without PM QoS; then
Debian's cwdaemon on the same replay.

The device is never changed on the machine: each keyer runs in a mount
namespace of its own (unshare) where /dev/cpu_dma_latency is a node of the
bench's, the kernel's own device open to the user's group as a udev rule
would make it, or for "without" a node no one can open.
"""

import os
import tempfile

from desk import ini_text  # first: it puts tests/e2e on the path
import network
import rtkit_env
from netkeyer import ESC, HeadlessKeyer, Logger
from stats import percentile
from table import Figure

DEVICE = "/dev/cpu_dma_latency"
# $0 the directory, $1 the group, $2 $3 the device's numbers, $4 its mode;
# then the command.
PLACE_DEVICE = ('mount -t tmpfs -o mode=755 zor-bench "$0" && mknod -m "$4" "$0/q" c "$2" "$3" && '
                'chgrp "$1" "$0/q" && mount --bind "$0/q" ' + DEVICE + ' && shift 4 && exec "$@"')
NOWHERE = (1, 250)  # a character device no driver answers: open fails with ENXIO, also for root


def wrap(scratch, gid, held, user):
    """The command the keyer runs under: its own /dev/cpu_dma_latency, then its user."""
    if held:
        rdev = os.stat(DEVICE).st_rdev
        numbers, mode = (os.major(rdev), os.minor(rdev)), "660"
    else:
        numbers, mode = NOWHERE, "0"
    command = ["unshare", "--mount", "--propagation", "private", "sh", "-c", PLACE_DEVICE, scratch, str(gid),
               str(numbers[0]), str(numbers[1]), mode]
    if user:
        command += ["setpriv", f"--reuid={user.uid}", f"--regid={user.gid}", "--clear-groups"]
    return command


def said(keyer, words):
    line = next((line for line in keyer.stderr_text().splitlines() if words in line), None)
    if line is None:
        raise AssertionError(f"the keyer did not say {words!r}: {keyer.stderr_text()[-1000:]}")
    return line.removeprefix("zor: ")


def cpu_times():
    """(busy, stolen, all) clock ticks of the machine's processors, from /proc/stat."""
    with open("/proc/stat") as f:
        user, nice, system, idle, iowait, irq, softirq, steal = (int(v) for v in f.readline().split()[1:9])
    total = user + nice + system + idle + iowait + irq + softirq + steal
    return total - idle - iowait, steal, total


class Machine:
    """How idle the machine was meanwhile: what an idle row rests on."""

    def __enter__(self):
        self.times = cpu_times()
        return self

    def __exit__(self, *exc):
        busy, steal, total = (b - a for a, b in zip(self.times, cpu_times()))
        total = max(total, 1)
        self.text = (f"machine meanwhile: load {os.getloadavg()[0]:.1f}, its processors {busy / total * 100:.0f} % "
                     f"busy, {steal / total * 100:.1f} % stolen by the host")


# The replay's texts at each speed: a p99 of one text's 112 marks is its
# second largest error, one late wake-up of the host's; three texts give 336.
REPEATS = 3


def session(logger, shim):
    """{wpm: (mark errors, space errors, where the largest fell)} of the replay."""
    # As TLF begins: its PTT lead (TXDELAY), so cwdaemon raises PTT too.
    logger.send(ESC + b"d1")
    found = {}
    for wpm in network.SPEEDS:
        marks, spaces, largest = [], [], (0.0, "")
        for text in range(REPEATS):
            # Spaces inside words: cwdaemon's word spaces are 3 units longer
            # than PARIS's 7, which would hide every other figure of its row.
            m, s = network.lengths(logger, shim, wpm, word_spaces=False)
            for kind, errors in (("mark", m), ("space", s)):
                for i, e in enumerate(errors):
                    if abs(e) > largest[0]:
                        largest = (abs(e), f"{kind} {i + 1} of {len(errors)} in text {text + 1}")
            marks += m
            spaces += s
        found[wpm] = (marks, spaces, largest[1])
    return found


def figures_of(name, found, note, limits):
    figures = []
    for wpm, (marks, spaces, where) in found.items():
        both = [abs(e) for e in marks + spaces]
        p99_limit, max_limit = limits
        figures += [
            Figure(f"idle machine, {name}, {wpm} wpm: p99 |mark error|", percentile([abs(e) for e in marks], 99),
                   "ms", p99_limit, note=f"{len(marks)} marks, {len(spaces)} spaces inside words; {note}" if note else ""),
            Figure(f"idle machine, {name}, {wpm} wpm: p99 |space error|", percentile([abs(e) for e in spaces], 99),
                   "ms", p99_limit),
            Figure(f"idle machine, {name}, {wpm} wpm: max |mark or space error|", max(both), "ms", max_limit,
                   note=f"the largest: {where}"),
        ]
        note = ""
    return figures


def keyer_rows(name, user, env, held, limits):
    scratch = tempfile.mkdtemp(prefix="zor-bench-dev-")
    gid = user.gid if user else 0
    keyer = HeadlessKeyer(ini="TXDelayOn=1\r\nTXDelayOff=1\r\n", env=env, wrap=wrap(scratch, gid, held, user))
    if user:
        # The station directory and what is in it become the user's; the
        # COM2 link hands over the pty it names.
        for path in [keyer.dir] + [os.path.join(keyer.dir, entry) for entry in os.listdir(keyer.dir)]:
            os.chown(path, user.uid, user.gid)
    logger = None
    try:
        keyer.start()
        logger = Logger(keyer.port)
        with Machine() as machine:
            found = session(logger, keyer.lines)
        pm_qos = said(keyer, "quick to wake")
        priority = said(keyer, "thread at")
    finally:
        if logger:
            logger.close()
        keyer.stop()
        os.rmdir(scratch)
    if held != ("not held" not in pm_qos):
        raise AssertionError(f"{name}: the keyer says \"{pm_qos}\"")
    return figures_of(name, found, f"\"{pm_qos}\"; \"{priority}\"; {machine.text}", limits)


def measure(desk):
    del desk  # headless, on the network
    rtkit_env.require_root()
    user = rtkit_env.NormalUser()
    rtkit = None
    figures = []
    try:
        rtkit = rtkit_env.RealtimeKit(user)
        with_rtkit = dict(user.env(), **rtkit.env)
        figures += keyer_rows("root with PM QoS", None, rtkit_env.NO_BUS_ENV, True, (0.05, 0.15))
        figures += keyer_rows("root without PM QoS", None, rtkit_env.NO_BUS_ENV, False, (None, None))
        figures += keyer_rows("user with rtkit and PM QoS", user, with_rtkit, True, (0.1, None))
        figures += keyer_rows("user with rtkit, without PM QoS", user, with_rtkit, False, (None, None))
    finally:
        if rtkit:
            rtkit.stop()
        user.remove()
    cwdaemon = network.Cwdaemon()
    logger = Logger(cwdaemon.port)
    try:
        with Machine() as machine:
            found = session(logger, cwdaemon.lines)
        figures += figures_of("cwdaemon", found, f"Debian's cwdaemon, root, same replay; {machine.text}", (None, None))
    finally:
        logger.close()
        cwdaemon.stop()
    return figures
