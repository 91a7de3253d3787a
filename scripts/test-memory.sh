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

# Bounds in MB, above what this machine measures (WebKitGTK 2.50, Mesa's software GL):
# - idle after start, about 195-210: the program, its network process and one web process drawing
#   in software, of which the GL stack's relocated code alone is some 40 in the two processes that
#   load it and the speech libraries the engine links some 15;
# - after the settings window was opened and closed, 7-21 over idle: its page is loaded when the
#   window is first shown and kept, as the window is only hidden;
# - summons: 24-38 over the figure before them, most in the first ten (code paged in, the pop-up
#   page's caches, the task pools), then 0.05-0.2 per summon (the web page's heap, not a summon's
#   buffers: without the allocator settings in app/main.cc the program alone grows 50 in ten).
idle_bound=225
settings_growth=30  # over idle, 30 s after the settings window was closed
summons_growth=45   # after 100 summons, over the figure before them

bench/memory-x11.sh "$build_dir" 100 || { echo "FAIL memory: the benchmark did not run through"; exit 1; }
figures="$build_dir/memory/figures.txt"
figure() { sed -n "s/^$1=//p" "$figures"; }
idle=$(($(figure idle) / 1024))
settings=$(($(figure settings) / 1024))
warm=$(($(figure warm) / 1024))
summons=$(($(figure summons) / 1024))
echo "== PSS: idle $idle MB; settings opened and closed $settings MB; after 100 summons $summons MB (after 10: $warm MB)"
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
