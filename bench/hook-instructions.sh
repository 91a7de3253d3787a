#!/usr/bin/env bash
# Instructions the keyboard hook procedure executes per key event, counted by callgrind: the
# difference between a run of N events and a run of none, divided by N (start-up cancels out).
# The time per event comes from the benchmark itself: build/bench/bench_inline_hooks.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${VUVO_BUILD_DIR:-build}/bench/bench_inline_hooks
events=${1:-100000}
command -v valgrind >/dev/null || { echo "valgrind is needed (apt-get install valgrind)" >&2; exit 1; }
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count() {
  VUVO_HOOK_EVENTS=$1 valgrind --tool=callgrind --callgrind-out-file="$work/out.$1" "$bench" 2>"$work/log.$1"
  sed -n 's/^totals: *\([0-9]*\).*/\1/p;s/^summary: *\([0-9]*\).*/\1/p' "$work/out.$1" | head -1
}
base=$(count 0)
loaded=$(count "$events")
echo "keyboard hook: $(( (loaded - base) / events )) instructions per key event (letter with a suggestion shown, channel round trip included)"
