"""Voice onset: the keyer starting playback until the first sound on the sink.

The keyer starts playback on the tick of its sequencer timer, armed TXDelayOn
after it raised PTT; the shim stamps the RTS rise, so playback begins at
RTS rise + TXDelayOn (the timer is armed a few microseconds after the write,
so this start is, if anything, early and the figure a little long).

The sound is taken off the null sink's monitor with parec at a small latency,
read on a thread that stamps each chunk with time.monotonic() as it arrives.
How a recorded sample maps onto that clock: the null sink renders one block
of its configured latency when its clock reaches the block's first sample,
and posts the block to the monitor at once, so a block reaches parec at the
time of its first sample plus a delivery delay (the server's socket, parec,
the pipe, this thread). Over all blocks the smallest (arrival - first sample
/ rate) is the time of sample 0 with the least delivery delay left in; each
message uses the blocks of the few seconds around it. What stays uncertain is
up to one block either way (the sink's configured latency, reported; parec's
small latency keeps it near 2 ms) and the smallest delivery delay, which can
only make the onset look longer.
"""

import math
import os
import struct
import subprocess
import threading
import time

from desk import ini_text, wait_started  # first: it puts tests/e2e on the path
import harness
import lines
from stats import median, percentile
from table import Figure

MESSAGES = 20
DELAY_MS = 20  # TXDelayOn and TXDelayOff
RECORD_LATENCY_MS = 2
TONE_SECONDS = 0.2
THRESHOLD = 1000  # of 32767: the tone starts at half scale on its first sample
ANCHOR_WINDOW = 3.0  # seconds of blocks either side of a message to place it


def sink_rate(pulse):
    for line in pulse.pactl("list", "sinks", "short").splitlines():
        fields = line.split()
        if len(fields) > 1 and fields[1] == pulse.sink:
            return int(next(f for f in fields if f.endswith("Hz"))[:-2])
    raise AssertionError(f"sink {pulse.sink} not listed")


def configured_latency_us(pulse):
    for line in pulse.pactl("list", "sinks").splitlines():
        if "configured" in line:
            return int(line.split("configured")[1].split()[0])
    return None


def write_square(path, rate, seconds=TONE_SECONDS, freq=1000.0):
    """16-bit mono PCM at the sink's rate (no resampler delay): loud from sample 0."""
    frames = int(rate * seconds)
    half = rate / freq / 2
    data = b"".join(struct.pack("<h", 16000 if int(n / half) % 2 == 0 else -16000) for n in range(frames))
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16)
    header += b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as f:
        f.write(header + data)


class MonitorTap:
    """parec on the sink's monitor; every block kept with its arrival time."""

    def __init__(self, pulse, rate, latency_ms=RECORD_LATENCY_MS):
        self.rate = rate
        self.proc = subprocess.Popen(
            ["parec", "-d", f"{pulse.sink}.monitor", "--format=s16le", f"--rate={rate}", "--channels=1", "--raw",
             f"--latency-msec={latency_ms}"], env=pulse.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._lock = threading.Lock()
        self._raw = bytearray()
        self.blocks = []  # (arrival, first sample index, samples)
        self._thread = threading.Thread(target=self._read, name="monitor-tap", daemon=True)
        self._thread.start()

    def _read(self):
        fd = self.proc.stdout.fileno()
        while True:
            data = os.read(fd, 1 << 16)
            arrival = time.monotonic()
            if not data:
                return
            with self._lock:
                first = len(self._raw) // 2
                self._raw += data
                self.blocks.append((arrival, first, len(self._raw) // 2 - first))

    def wait_flowing(self):
        """Until the monitor delivers: an idle null sink has rendered up to two
        seconds ahead, and the monitor stays silent until those have passed."""
        harness.wait_until(lambda: self.blocks, timeout=10, what="the monitor's first block")
        time.sleep(0.3)

    def time_of_sample_zero(self, around):
        with self._lock:
            near = [a - first / self.rate for a, first, _ in self.blocks if abs(a - around) < ANCHOR_WINDOW]
        if not near:
            raise AssertionError(f"no monitor blocks near the message: {len(self.blocks)} blocks, {self.proc.poll()}")
        return min(near)

    def first_loud(self, after):
        """time.monotonic() of the first loud sample at or after `after`."""
        zero = self.time_of_sample_zero(after)
        start = max(0, int(math.floor((after - zero) * self.rate)))
        with self._lock:
            raw = bytes(self._raw[start * 2:])
        for i, (value,) in enumerate(struct.iter_unpack("<h", raw[:len(raw) // 2 * 2])):
            if abs(value) > THRESHOLD:
                return zero + (start + i) / self.rate
        return None

    def close(self):
        harness.terminate(self.proc)
        self._thread.join(2)
        self.proc.stdout.close()


def measure(desk):
    rate = sink_rate(desk.pulse)
    keyer, shim = desk.keyer(ini=ini_text(TXDelayOn=DELAY_MS, TXDelayOff=DELAY_MS))
    os.makedirs(os.path.join(keyer.dir, "MSG"))
    write_square(os.path.join(keyer.dir, "MSG", "CQ.WAV"), rate)
    tap = MonitorTap(desk.pulse, rate)
    onsets = []
    latency_us = None
    try:
        wait_started(keyer, shim)
        tap.wait_flowing()
        for _ in range(MESSAGES):
            before = len(shim.serial_events())
            keyer.set_clipboard("{$QuorinZOR;1;2;MSG/CQ.WAV;0}")

            def spans(events):
                return [s for s in lines.ptt_intervals(events[before:]) if s[1] is not None]

            events = shim.wait_events(spans, timeout=10, what="a voice message's PTT span")
            if latency_us is None:
                latency_us = configured_latency_us(desk.pulse)
            start = spans(events)[0][0] + DELAY_MS / 1000.0
            time.sleep(0.1)  # the blocks after the onset, to place it
            heard = tap.first_loud(start - 0.05)
            if heard is None:
                raise AssertionError("a voice message was not heard on the sink's monitor")
            onsets.append((heard - start) * 1000.0)
    finally:
        tap.close()
        desk.release()
    note = (f"{MESSAGES} messages, {TONE_SECONDS * 1000:.0f} ms at {rate} Hz; parec --latency-msec="
            f"{RECORD_LATENCY_MS}, sink block {latency_us / 1000 if latency_us else '?'} ms = the residual "
            f"uncertainty; timeline from the earliest block arrivals")
    return [
        Figure("voice: playback start to sound, median", median(onsets), "ms", digits=1, note=note),
        Figure("voice: playback start to sound, p99", percentile(onsets, 99), "ms", 30, digits=1),
        Figure("voice: playback start to sound, min", min(onsets), "ms", digits=1),
    ]
