#!/usr/bin/env python3
"""check_core_includes.py on a planted tree: a clean core passes, and each header the core may
not include (a side door to files, streams or threads, a system or Qt header) fails it.

Usage: check_core_includes_test.py
"""
import pathlib
import subprocess
import sys
import tempfile

CHECK = pathlib.Path(__file__).resolve().parent / "check_core_includes.py"
CLEAN = '#include <string>\n#include <vector>\n#include "core/keyer/Timer.h"\n#include "platform/Platform.h"\n'
PLANTED = ["<filesystem>", "<fstream>", "<iostream>", "<cstdio>", "<thread>", "<unistd.h>", "<QObject>",
           '"platform/real/Sys.h"']


def check(extra):
    with tempfile.TemporaryDirectory(prefix="zor-includes-") as d:
        core = pathlib.Path(d) / "core" / "keyer"
        core.mkdir(parents=True)
        (core / "Clean.cpp").write_text(CLEAN)
        if extra is not None:
            (core / "Planted.h").write_text("#pragma once\n#include %s\n" % extra)
        done = subprocess.run([sys.executable, str(CHECK), d], capture_output=True, text=True)
        return done.returncode, done.stdout


def main():
    failed = 0
    code, out = check(None)
    if code != 0:
        print("a clean core was refused:\n" + out)
        failed += 1
    for header in PLANTED:
        code, out = check(header)
        if code == 0 or "Planted.h:2: #include " + header not in out:
            print("#include %s passed the check (exit %d):\n%s" % (header, code, out))
            failed += 1
    print("%d of %d cases wrong" % (failed, len(PLANTED) + 1))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
