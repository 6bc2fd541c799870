#!/usr/bin/env bash
# Installs into a temporary prefix and runs the installed zor-sim, as a user would.
set -euo pipefail
build_dir=$1
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
for f in bin/zor bin/zor-sim bin/quorin-zor share/applications/quorin-zor.desktop \
         share/icons/hicolor/scalable/apps/quorin-zor.svg share/man/man1/zor.1 share/man/man1/zor-sim.1; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
trace=$(echo '100 clip {$QuorinZOR;1;1;E;100;0}' | "$prefix/bin/zor-sim" --dir "$work" --until 1000)
for line in "101 ptt on" "351 key down" "411 key up" "911 ptt off"; do
  grep -qx "$line" <<<"$trace" || { echo "installed zor-sim trace lacks: $line" >&2; exit 1; }
done
echo "installed zor-sim runs"
