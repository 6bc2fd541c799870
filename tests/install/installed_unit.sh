#!/usr/bin/env bash
# The installed systemd user unit: systemd finds nothing wrong with it, its
# sandbox is no weaker than it was made (systemd's own exposure figure), and the
# command it runs is the headless keyer on the menu entry's station directory,
# listening on the port its ZOR.INI names; SIGTERM, the unit's stop, ends it
# with ZOR.INI saved.
set -euo pipefail
build_dir=$1
command -v systemd-analyze >/dev/null || { echo "needs systemd-analyze (Debian package systemd)" >&2; exit 1; }

prefix=$(mktemp -d)
home=$(mktemp -d)
runtime=$(mktemp -d)
pid=
cleanup() {
  [ -z "$pid" ] || kill -9 "$pid" 2>/dev/null || true
  rm -rf "$prefix" "$home" "$runtime"
}
trap cleanup EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
unit=$prefix/lib/systemd/user/quorin-zor.service
[ -f "$unit" ] || { echo "not installed: lib/systemd/user/quorin-zor.service" >&2; exit 1; }
MANPATH=$prefix/share/man systemd-analyze verify "$unit"

# As a user manager would run it (its runtime directory is all --user needs
# offline). 9.8 before the sandbox; 4.7 with it.
most=4.7
exposure=$(XDG_RUNTIME_DIR=$runtime systemd-analyze security --offline=yes --user "$unit" 2>&1 |
  sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
awk -v e="$exposure" -v m="$most" 'BEGIN { exit !(e != "" && e + 0 <= m + 0) }' ||
  { echo "exposure of the unit is '$exposure', more than $most" >&2; exit 1; }

exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[ "$exec_start" = "$prefix/bin/quorin-zor --headless" ] || { echo "ExecStart is '$exec_start'" >&2; exit 1; }

# A port of its own, never 6789: other tests and a real cwdaemon may run.
port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
station=$home/.local/share/quorin-zor
mkdir -p "$station"
printf 'UdpPort=%s\r\nInterfaceMode=0\r\n' "$port" >"$station/ZOR.INI"
# As systemd starts it: no display, the user's home, the unit's command line.
env -i HOME="$home" PATH=/usr/bin:/bin $exec_start 2>"$home/stderr" &
pid=$!
bound() { awk -v p="$(printf '%04X' "$port")" 'NR > 1 { split($2, a, ":"); if (a[2] == p) f = 1 } END { exit !f }' /proc/net/udp; }
for _ in $(seq 100); do bound && break; sleep 0.1; done
bound || { echo "the unit's keyer does not listen on UDP $port:" >&2; cat "$home/stderr" >&2; exit 1; }
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || { echo "SIGTERM ended it with $status:" >&2; cat "$home/stderr" >&2; exit 1; }
grep -q "^\[Initialize\]" "$station/ZOR.INI" || { echo "ZOR.INI not saved at the stop" >&2; exit 1; }
echo "installed unit runs the headless keyer"
