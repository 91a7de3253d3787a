#!/usr/bin/env bash
# Builds and runs every benchmark, printing their figures.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VUVO_BUILD_DIR:-build}
scripts/build.sh
for b in "$build_dir"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2 "$@"
done
# The inline ghost through the real pages in Chromium on the simulated desktop: its median time
# from a focused empty field to a suggestion ready for Tab.
echo "== inline ghost"
node web/e2e/inline.bench.mjs "$build_dir"
# Memory of the program and its web processes on the X11 road: idle, after the settings window,
# after 100 summons (scripts/test-memory.sh holds these to bounds).
echo "== memory on the X11 road"
bench/memory-x11.sh "$build_dir"
