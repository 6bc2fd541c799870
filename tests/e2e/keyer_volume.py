"""The keyer's own playback volume, seen from outside the keyer: its entry in
the sound server's stream-restore database (through zor-restore-entry, which
the build makes) and its stream while a message plays (through pactl). Raw
volumes, 65536 = 100 %.
"""

import os
import subprocess


def _tool():
    path = os.environ.get("ZOR_RESTORE_ENTRY")
    if not path or not os.access(path, os.X_OK):
        raise AssertionError("ZOR_RESTORE_ENTRY does not name the built zor-restore-entry")
    return path


def entry(pulse):
    """(left, right) of the keyer's entry, or None when there is none."""
    out = subprocess.run([_tool(), "get"], env=pulse.env, capture_output=True, text=True, timeout=30)
    if out.returncode != 0:
        raise AssertionError(f"zor-restore-entry get failed: {out.stderr}")
    words = out.stdout.split()
    return None if words == ["none"] else (int(words[0]), int(words[1]))


def set_entry(pulse, left, right):
    """What a run of the keyer left: the volume its next run finds."""
    out = subprocess.run([_tool(), "set", str(left), str(right)], env=pulse.env, capture_output=True, text=True,
                         timeout=30)
    if out.returncode != 0:
        raise AssertionError(f"zor-restore-entry set failed: {out.stderr}")


def near(seen, wanted, steps=8):
    """Whether two (left, right) pairs agree within PipeWire's rounding."""
    return seen is not None and all(abs(a - b) <= steps for a, b in zip(seen, wanted))


def stream(pulse):
    """The keyer's sink-input while one plays: {"index", "sink", "volume": [per channel]}, or None."""
    text = pulse.pactl("list", "sink-inputs")
    current, found = None, None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("Sink Input #"):
            current = {"index": line[len("Sink Input #"):], "sink": None, "volume": []}
        elif current is None:
            continue
        elif line.startswith("Sink: "):
            current["sink"] = line[len("Sink: "):]
        elif line.startswith("Volume: "):
            # "mono: 16384 /  25% / -36.12 dB" or "front-left: ..., front-right: ..."
            current["volume"] = [int(part.split(":")[1].split("/")[0]) for part in line[8:].split(",")]
        elif line == 'application.id = "quorin-zor"':
            found = current
    return found
