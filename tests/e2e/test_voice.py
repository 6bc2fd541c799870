"""Voice messages on the real keyer: heard on the sound server, PTT held around them."""

import math
import os
import struct
import subprocess
import tempfile
import time
import unittest

import keyer_volume
import lines
from harness import DesktopTest, require, terminate, wait_until

RATE = 11025


def write_tone(path, seconds=1.0, freq=440.0, amplitude=0.5):
    """A canonical 16-bit mono PCM WAV holding a sine: the header says how long it plays."""
    frames = int(RATE * seconds)
    data = b"".join(struct.pack("<h", int(amplitude * 32767 * math.sin(2 * math.pi * freq * n / RATE)))
                    for n in range(frames))
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16)
    header += b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as f:
        f.write(header + data)
    return (36 + len(data)) * 1000 // (RATE * 2)  # the play time the keyer works out


class MonitorRecording:
    """Records the null sink's monitor: what a transmitter's audio input would get."""

    def __init__(self, pulse):
        require("parec")
        fd, self.path = tempfile.mkstemp(prefix="zor-monitor-", suffix=".raw")
        self.out = os.fdopen(fd, "wb")
        self.proc = subprocess.Popen(
            ["parec", "-d", f"{pulse.sink}.monitor", "--format=s16le", f"--rate={RATE}", "--channels=1",
             "--raw", "--latency-msec=10"], env=pulse.env, stdout=self.out, stderr=subprocess.DEVNULL)
        # An idle null sink's monitor may take a while to start flowing; what
        # plays before it does would be lost.
        wait_until(lambda: self.recorded() > 0, what="the sink's monitor to flow")

    def recorded(self):
        """Seconds of sound recorded so far."""
        return os.path.getsize(self.path) / (2 * RATE)

    def wait_past(self, seconds):
        """Until the recording holds seconds more than it does now."""
        target = self.recorded() + seconds
        wait_until(lambda: self.recorded() >= target, what="the monitor's recording to catch up")

    def samples(self):
        terminate(self.proc)
        self.out.close()
        with open(self.path, "rb") as f:
            raw = f.read()
        os.unlink(self.path)
        return struct.unpack(f"<{len(raw) // 2}h", raw[:len(raw) // 2 * 2])


def loud_stretch(samples, block=RATE // 20, threshold=3000):
    """(first, last) block index whose RMS is above threshold, and the zero crossings per second there."""
    loud = []
    for i in range(0, len(samples) - block, block):
        chunk = samples[i:i + block]
        rms = math.sqrt(sum(s * s for s in chunk) / block)
        if rms > threshold:
            loud.append(i)
    if not loud:
        return None
    body = samples[loud[0]:loud[-1] + block]
    crossings = sum(1 for a, b in zip(body, body[1:]) if (a < 0) != (b < 0))
    seconds = len(body) / RATE
    return (loud[-1] + block - loud[0]) / RATE, crossings / seconds / 2


class VoiceTest(DesktopTest):
    def test_voice_message_is_heard_with_ptt_held_for_delays_and_duration(self):
        ini = "TXDelayOn=300\r\nTXDelayOff=200\r\n"
        keyer, radio = lines.start_keyer(self, ini=ini)
        os.makedirs(os.path.join(keyer.dir, "msg"))
        duration_ms = write_tone(os.path.join(keyer.dir, "msg", "cq.wav"))
        recording = MonitorRecording(self.pulse)
        # A Windows logger's path: backslash and another letter case.
        keyer.set_clipboard("{$QuorinZOR;1;2;MSG\\CQ.WAV;0}")
        events = radio.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev)),
                                   timeout=10, what="a whole PTT span")
        spans = lines.ptt_intervals(events)
        recording.wait_past(0.5)  # what parec still held at PTT off
        heard = loud_stretch(recording.samples())
        self.assertEqual(len(spans), 1, events)
        held_ms = (spans[0][1] - spans[0][0]) * 1000
        self.assertAlmostEqual(held_ms, 300 + duration_ms + 200, delta=50)
        self.assertIsNotNone(heard, "no sound on the sink's monitor")
        seconds, frequency = heard
        self.assertAlmostEqual(seconds, 1.0, delta=0.15)
        self.assertAlmostEqual(frequency, 440, delta=20)
        self.assertEqual(keyer.title(), "Quorin ZOR")

    def test_missing_file_aborts_and_never_raises_ptt(self):
        keyer, radio = lines.start_keyer(self)
        wait_until(lambda: radio.serial_events(), what="start-up's line writes")
        keyer.set_clipboard("{$QuorinZOR;1;2;NONE.WAV;0}")
        wait_until(lambda: (keyer.clipboard() or "") == "", what="the command taken")
        time.sleep(0.5)
        events = radio.read_events()
        self.assertEqual(lines.ptt_intervals(events), [], radio.log_lines())
        self.assertEqual(keyer.title(), "Quorin ZOR")

    def test_wave_is_the_keyers_own_volume_and_exit_puts_back_the_one_found(self):
        """Wave=16384 plays the keyer's stream at 25 % and leaves the desktop's sink alone."""
        self.pulse.set_volume(45000, 30000)
        sink = self.pulse.volume()
        keyer_volume.set_entry(self.pulse, 26214, 39321)  # 40 % / 60 %, what the keyer's last run left
        keyer = self.keyer(ini="Wave=16384\r\n")
        write_tone(os.path.join(keyer.dir, "LONG.WAV"), seconds=3)
        self.assertEqual(self.pulse.volume(), sink, "at start")
        keyer.set_clipboard("{$QuorinZOR;1;2;LONG.WAV;0}")
        stream = wait_until(lambda: keyer_volume.stream(self.pulse), what="the keyer's stream")
        self.assertTrue(stream["volume"] and all(abs(v - 16384) <= 2 for v in stream["volume"]), stream)
        self.assertEqual(self.pulse.volume(), sink, "while the message plays")
        keyer.set_clipboard("{$QuorinZOR;1;9;}")
        self.assertEqual(keyer.wait_exit(), 0, keyer.stderr_text())
        self.assertEqual(self.pulse.volume(), sink, "after exit")
        found = keyer_volume.entry(self.pulse)
        self.assertTrue(keyer_volume.near(found, (26214, 39321)), found)

if __name__ == "__main__":
    unittest.main()
