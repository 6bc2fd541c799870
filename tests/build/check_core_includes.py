#!/usr/bin/env python3
"""The keyer's core includes the C++ standard library, the platform's interfaces and
itself, nothing else: no Qt, xcb, libpulse, libsndfile or system header, and none of
the standard headers that reach files, streams or threads of their own.

Usage: check_core_includes.py SRC_DIR
"""
import pathlib
import re
import sys

# The C++ standard library's headers (C++20), the C ones in their <cxxx> form.
STANDARD = set("""
algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex concepts condition_variable
coroutine deque exception execution expected filesystem format forward_list fstream functional future
initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map memory memory_resource
mutex new numbers numeric optional ostream queue random ranges ratio regex scoped_allocator semaphore set
shared_mutex source_location span sstream stack stdexcept stop_token streambuf string string_view syncstream
system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant
vector version
cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg cstddef cstdint cstdio
cstdlib cstring ctime cuchar cwchar cwctype
""".split())
# Standard headers the core may not include: files, directories, the standard
# streams and threads are the platform's (Files, Notices, the keyer's thread).
SIDE_DOORS = {"filesystem", "fstream", "iostream", "cstdio", "thread"}
STANDARD -= SIDE_DOORS
# What the core may include of the rest of the tree.
OWN = re.compile(r'^(core/.+|platform/Platform\.h|platform/shared/(PortTable|Cp1252|CaseMatch)\.h)$')
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def main():
    core = pathlib.Path(sys.argv[1]) / "core"
    bad = []
    files = sorted(p for p in core.rglob("*") if p.suffix in (".h", ".cpp"))
    for path in files:
        for n, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            if (kind == "<" and name not in STANDARD) or (kind == '"' and not OWN.match(name)):
                bad.append(f"{path}:{n}: {line.strip()}")
    for b in bad:
        print(b)
    if not files:
        print(f"no sources under {core}")
        return 1
    print(f"{len(files)} core files looked at; {len(bad)} include what the core may not")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
