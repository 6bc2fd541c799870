#!/usr/bin/env python3
"""zor-sim's traces for the stored scripts, compared byte for byte with the stored copies.

Usage: check_traces.py ZOR_SIM [--update]

Each NAME.sim here (and each zor-sim script of the fuzz seed corpus) runs in a scratch
directory that holds NAME.ini as ZOR.INI when there is one, and two real wave files
(CQ.WAV and MSG/CQ.WAV, 1 s of 8 kHz 16-bit mono). The trace, and the exit code on a
last line of its own, must equal NAME.trace. --update writes the traces anew.
"""
import difflib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import wave

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE.parent / "fuzz" / "corpus" / "script"


def write_wave(path):
    path.parent.mkdir(parents=True, exist_ok=True)
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"\x00\x10" * 8000)


def run(sim, script):
    with tempfile.TemporaryDirectory(prefix="zor-trace-") as d:
        work = pathlib.Path(d)
        ini = script.with_suffix(".ini")
        if ini.exists():
            shutil.copy(ini, work / "ZOR.INI")
        write_wave(work / "CQ.WAV")
        write_wave(work / "MSG" / "CQ.WAV")
        done = subprocess.run([sim, "--dir", str(work), str(script)], capture_output=True, timeout=120)
        return done.stdout + b"# exit %d\n" % done.returncode


def main():
    sim = sys.argv[1]
    update = "--update" in sys.argv[2:]
    scripts = sorted(HERE.glob("*.sim")) + sorted(CORPUS.iterdir())
    failed = 0
    for script in scripts:
        stored = HERE / (script.stem if script.suffix == ".sim" else "corpus-" + script.name)
        stored = stored.with_suffix(".trace")
        got = run(sim, script)
        if update:
            stored.write_bytes(got)
            continue
        want = stored.read_bytes() if stored.exists() else b""
        if got != want:
            failed += 1
            diff = difflib.unified_diff(want.decode("latin-1").splitlines(), got.decode("latin-1").splitlines(),
                                        str(stored), "zor-sim", lineterm="", n=2)
            print("\n".join(list(diff)[:60]))
    print(f"{len(scripts) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
