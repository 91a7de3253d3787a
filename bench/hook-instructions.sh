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

# On X11 (with a display, e.g. under Xvfb): the recording thread's dispatch of each recorded key
# (Hooks::on_key with the program's procedure and its requests to the X server under it).
x11_bench=${VUVO_BUILD_DIR:-build}/bench/bench_inline_x11_hooks
if [ -n "${DISPLAY:-}" ] && [ -x "$x11_bench" ]; then
  x11_events=1000
  VUVO_HOOK_EVENTS=$x11_events valgrind --tool=callgrind --callgrind-out-file="$work/x11" \
    '--toggle-collect=desktop::x11::Hooks::on_key*' "$x11_bench" >"$work/x11.log" 2>&1
  x11_total=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p;s/^summary: *\([0-9]*\).*/\1/p' "$work/x11" | head -1)
  echo "X11 keyboard hook: $((x11_total / x11_events)) instructions per key event on the recording thread (requests to the X server included)"
fi
