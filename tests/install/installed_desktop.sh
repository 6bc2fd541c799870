#!/usr/bin/env bash
# The installed menu entry and man pages, as a desktop and man(1) read them:
# the entry is valid, its command starts the keyer on a station directory it
# makes in the user's home, and the window it opens is the one the entry names
# (StartupWMClass); the man pages are found by their NAME lines and format
# without a warning.
set -euo pipefail
build_dir=$1

need() {  # tool, Debian package
  command -v "$1" >/dev/null || { echo "needs $1 (Debian package $2)" >&2; exit 1; }
}
need desktop-file-validate desktop-file-utils
need lexgrog man-db
need man man-db
need Xvfb xvfb
need xdotool xdotool
need xprop x11-utils

prefix=$(mktemp -d)
home=$(mktemp -d)
xvfb_pid=
zor_pid=
cleanup() {
  [ -z "$zor_pid" ] || kill "$zor_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$prefix" "$home"
}
trap cleanup EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null

entry=$prefix/share/applications/quorin-zor.desktop
desktop-file-validate "$entry"
key() { sed -n "s/^$1=//p" "$entry"; }

for page in zor zor-sim; do
  file=$prefix/share/man/man1/$page.1
  lexgrog "$file" | grep -q ": \"$page - " || { echo "lexgrog finds no NAME line in $page.1" >&2; exit 1; }
  warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { printf '%s.1 formats with warnings:\n%s\n' "$page" "$warnings" >&2; exit 1; }
done
# Every option the program itself lists is in its man page.
for option in $("$prefix/bin/zor" --help | grep -o -- '--[a-z]*' | sort -u); do
  MANWIDTH=200 man -l "$prefix/share/man/man1/zor.1" 2>/dev/null | grep -q -- "$option" ||
    { echo "zor.1 does not mention $option" >&2; exit 1; }
done

# The menu's command, on a display of its own, for a user whose home is
# empty; no sound server (one named that is not there, so none is spawned).
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$home/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 300); do
  grep -q . "$home/display" 2>/dev/null && break
  sleep 0.1
done
grep -q . "$home/display" || { echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=:$(cat "$home/display")
export DISPLAY
HOME=$home PATH=$prefix/bin:$PATH PULSE_SERVER=unix:$home/no-sound-server env -u XDG_DATA_HOME \
  sh -c "exec $(key Exec)" >"$home/zor.log" 2>&1 &
zor_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$zor_pid" --name '^Quorin ZOR$' | head -n 1) ||
  { echo "the menu's command showed no window:" >&2; cat "$home/zor.log" >&2; exit 1; }
# WM_CLASS(STRING) = "instance", "class": the entry must name the class.
class=$(xprop -id "$window" WM_CLASS | sed -n 's/.*", "\(.*\)"$/\1/p')
[ "$class" = "$(key StartupWMClass)" ] ||
  { echo "window class \"$class\", but StartupWMClass=$(key StartupWMClass)" >&2; exit 1; }

station=$home/.local/share/quorin-zor
kill -TERM "$zor_pid"
status=0
wait "$zor_pid" || status=$?
zor_pid=
[ "$status" -eq 0 ] || { echo "the keyer ended with $status:" >&2; cat "$home/zor.log" >&2; exit 1; }
grep -q '^X=' "$station/ZOR.INI" || { echo "no settings saved in $station" >&2; exit 1; }
echo "installed menu entry and man pages are sound"
