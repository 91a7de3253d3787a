#!/usr/bin/env bash
# The program's memory on the X11 road stays within its bounds: bench/memory-x11.sh starts it as
# at log-in, opens and closes the settings window and summons it 100 times; this check fails
# when a figure is over its bound and prints the three figures either way. PSS is counted as on
# a quiet machine (bench/pss_tree.py), so the figures do not depend on other tests running.
# Usage: scripts/test-memory.sh [build folder]   (needs a build with -DVUVO_GTK=ON)
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build}")
if ! grep -q '^VUVO_GTK:BOOL=ON' "$build_dir/CMakeCache.txt" 2>/dev/null; then
  echo "SKIP memory: $build_dir was configured without VUVO_GTK"
  exit 0
fi
ninja -C "$build_dir" Vantorelie testchat >/dev/null || { echo "FAIL memory: build"; exit 1; }

# Bounds in MB. Idle: the program, its network process and one web process drawing in software
# measure about 210 on WebKitGTK 2.50 with Mesa's software GL (whose relocated code alone is some
# 40 of it in the two processes that load it); the bound leaves a small margin over that.
idle_bound=225
settings_growth=20  # over idle, 30 s after the settings window was closed
summons_growth=10   # over the figure before them, after 100 summons

bench/memory-x11.sh "$build_dir" 100 || { echo "FAIL memory: the benchmark did not run through"; exit 1; }
figures="$build_dir/memory/figures.txt"
figure() { sed -n "s/^$1=//p" "$figures"; }
idle=$(($(figure idle) / 1024))
settings=$(($(figure settings) / 1024))
summons=$(($(figure summons) / 1024))
echo "== PSS: idle $idle MB; settings opened and closed $settings MB; after 100 summons $summons MB"
failed=0
check() {  # check <text> <figure> <bound>
  if (($2 > $3)); then
    echo "FAIL memory: $1: $2 MB, over the bound of $3 MB"
    failed=1
  else
    echo "ok: $1: $2 MB (bound $3 MB)"
  fi
}
check "idle after start" "$idle" "$idle_bound"
check "settings window opened and closed" "$settings" "$((idle + settings_growth))"
check "after 100 summons" "$summons" "$((settings + summons_growth))"
exit "$failed"
