#!/usr/bin/env bash
# The tree road on a real X display: under Xvfb with a window manager (openbox), a session bus and
# the accessibility bus, first the accessibility backend's own tests against real GTK widgets,
# then the program against the test chat program:
#   1. the summon hotkey: the request carries the chat's messages read from the tree, exactly, and
#      no OCR engine runs; Alt+1 puts the first variant into the chat's entry through the checked
#      paste and the user's clipboard (a text and an image) is back byte for byte;
#   2. a focused password entry: the protected-field notice, and no request;
#   3. a selection in a text view: the hint button beside it, and its click opens the pop-up on
#      the selection to improve;
#   4. a chat that stops answering on the bus: the summon goes the screen road and nothing hangs.
# Screenshots of the steps go to <build>/atspi-road/.
# Usage: scripts/test-atspi-road.sh [build folder]   (needs a build with -DVUVO_GTK=ON)
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build}")
exe="$build_dir/app/Vantorelie"
chat="$build_dir/tools/testchat/testchat"
unit="$build_dir/platform/desktop/atspi/desktop_atspi_tests"
if [ ! -x "$chat" ] || [ ! -x "$unit" ] || [ ! -x "$exe" ]; then
  if grep -q '^VUVO_GTK:BOOL=ON' "$build_dir/CMakeCache.txt" 2>/dev/null; then
    ninja -C "$build_dir" Vantorelie testchat desktop_atspi_tests || { echo "FAIL atspi road: build"; exit 1; }
  else
    echo "SKIP atspi road: $build_dir was configured without VUVO_GTK"
    exit 0
  fi
fi
launcher=/usr/libexec/at-spi-bus-launcher
for tool in Xvfb openbox xdotool xclip scrot dbus-daemon node curl "$launcher"; do
  command -v "$tool" >/dev/null || { echo "FAIL atspi road: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done

out="$build_dir/atspi-road"
rm -rf "$out" && mkdir -p "$out"
scratch=$(mktemp -d)
pids=()
# The processes started by a process, from /proc (procps may be missing).
children_of() {
  local stat
  for stat in /proc/[0-9]*/stat; do
    awk -v parent="$1" '{ sub(/^.*\) /, ""); if ($2 == parent) print FILENAME }' "$stat" 2>/dev/null
  done | sed -n 's|^/proc/\([0-9]*\)/stat$|\1|p'
}
descendants_of() {
  local child
  for child in $(children_of "$1"); do
    echo "$child"
    descendants_of "$child"
  done
}
cleanup() {
  local i all
  # Everything started here, with what it started in turn (the buses' activated services among
  # them), youngest first.
  all=()
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    all+=($(descendants_of "${pids[i]}") "${pids[i]}")
  done
  for i in "${all[@]}"; do kill "$i" 2>/dev/null; done
  sleep 0.5
  for i in "${all[@]}"; do kill -9 "$i" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL atspi road: $*"
  shot "failed"
  [ -f "$out/program.log" ] && { echo "---- program's error stream (last 30 lines)"; tail -n 30 "$out/program.log"; }
  exit 1
}
now_ms() { date +%s%3N; }
step=0
shot() {
  step=$((step + 1))
  [ -n "${DISPLAY:-}" ] && scrot -o "$out/$(printf '%02d' "$step")-$1.png" 2>/dev/null
}
# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# ---- the X server, the window manager, the session bus and the accessibility bus -----------------
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$scratch/display" 2>"$out/xvfb.log" &
pids+=($!)
wait_for 100 test -s "$scratch/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$scratch/display")"
openbox --sm-disable >"$out/openbox.log" 2>&1 &
pids+=($!)
wait_for 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "openbox did not start"
dbus-daemon --session --nofork --nopidfile --print-address=5 5>"$scratch/bus" 2>"$out/dbus.log" &
pids+=($!)
wait_for 100 test -s "$scratch/bus" || fail "the session bus did not start"
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$scratch/bus")
"$launcher" --launch-immediately >"$out/at-spi-bus.log" 2>&1 &
pids+=($!)
wait_for 100 sh -c 'dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress' ||
  fail "the accessibility bus did not start"
unset NO_AT_BRIDGE

# ---- the accessibility backend's own tests -------------------------------------------------------
if ! VUVO_ATSPI_TESTS=1 "$unit" ${VUVO_ATSPI_FILTER:+--gtest_filter="$VUVO_ATSPI_FILTER"} >"$out/desktop_atspi_tests.log" 2>&1; then
  tail -n 40 "$out/desktop_atspi_tests.log"
  fail "the accessibility backend's tests"
fi
grep -q 'SKIPPED' "$out/desktop_atspi_tests.log" &&
  fail "a backend test skipped: $(grep SKIPPED "$out/desktop_atspi_tests.log" | head -n 1)"
echo "ok: accessibility backend tests ($(grep -c '^\[       OK' "$out/desktop_atspi_tests.log") against GTK widgets)"
