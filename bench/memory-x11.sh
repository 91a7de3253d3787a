#!/usr/bin/env bash
# Memory of the program and its web processes (PSS, summed over the process tree) on a real X
# display, as a user meets it: idle after a start at log-in, after the settings window has been
# opened and closed, and after a run of summons on the screen road (hotkey, capture, OCR, variants
# from the loopback stand-in, pop-up dismissed with Escape). Prints the three figures (and the one
# after the tenth summon) with the share of each process; writes them to
# <build>/memory/figures.txt as NAME=kB lines (idle, settings, warm, summons).
# Usage: bench/memory-x11.sh [build folder] [summons (100)]   (needs a build with -DVUVO_GTK=ON)
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build}")
summons=${2:-100}
exe="$build_dir/app/Vantorelie"
chat="$build_dir/tools/testchat/testchat"
for tool in Xvfb openbox xdotool tesseract node curl; do
  command -v "$tool" >/dev/null || { echo "FAIL memory: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done
[ -x "$exe" ] && [ -x "$chat" ] || { echo "FAIL memory: build $build_dir has no program or test chat"; exit 1; }

out="$build_dir/memory"
rm -rf "$out" && mkdir -p "$out"
. scripts/lib/x11-session.sh
trap session_cleanup EXIT
fail() {
  echo "FAIL memory: $*"
  [ -n "${DISPLAY:-}" ] && scrot -o "$out/failed.png" 2>/dev/null
  [ -f "$out/program.log" ] && { echo "---- program's error stream (last 30 lines)"; tail -n 30 "$out/program.log"; }
  exit 1
}
# Measures the program's tree: figure <name> in kB to figures.txt, processes to <name>.txt. The
# lowest of three readings 2 s apart, so that garbage a web page has not yet collected does not
# count.
measure() {
  local best=
  for reading in 1 2 3; do
    pss_report >"$out/$1.reading"
    if [ -z "$best" ] || ((pss_kb < best)); then
      best=$pss_kb
      mv "$out/$1.reading" "$out/$1.txt"
    fi
    ((reading < 3)) && sleep 2
  done
  rm -f "$out/$1.reading"
  pss_kb=$best
  echo "$1=$pss_kb" >>"$out/figures.txt"
}

start_display
start_standin "$build_dir"
start_chat "$chat" "$session_scratch/entry.txt"
start_program "$exe"

# ---- idle: the pages have loaded and the program has settled --------------------------------------
sleep 12
measure idle
idle=$pss_kb
echo "idle after start: $((idle / 1024)) MB"
cat "$out/idle.txt"

# ---- the settings window opened (a second start shows it) and closed ------------------------------
settings_window() {
  local window width
  for window in $(xdotool search --onlyvisible --name '^Vuvodidizo$' 2>/dev/null); do
    width=$(xdotool getwindowgeometry "$window" 2>/dev/null | sed -n 's/^ *Geometry: \([0-9]*\)x.*/\1/p')
    [ -n "$width" ] && [ "$width" -ge 500 ] && { echo "$window"; return 0; }
  done
}
settings_shown() { [ -n "$(settings_window)" ]; }
settings_gone() { [ -z "$(settings_window)" ]; }
launch_again "$exe"
wait_for 150 settings_shown || fail "the settings window did not open on a second start"
sleep 4  # its page draws
[ -n "${DISPLAY:-}" ] && scrot -o "$out/settings.png" 2>/dev/null
measure settings-open
open_settings=$pss_kb
xdotool windowactivate --sync "$(settings_window)" key --clearmodifiers alt+F4
wait_for 50 settings_gone || fail "the settings window did not close"
sleep 30
measure settings
settings=$pss_kb
echo "settings window open: $((open_settings / 1024)) MB; closed 30 s: $((settings / 1024)) MB (+$(((settings - idle) / 1024)) MB)"
cat "$out/settings.txt"

# ---- summons --------------------------------------------------------------------------------------
start=$(now_ms)
for i in $(seq "$summons"); do
  summon
  wait_for 150 popup_shown || fail "no pop-up at summon $i"
  sleep 0.5
  xdotool key --clearmodifiers Escape
  wait_for 50 popup_gone || xdotool windowactivate --sync "$(popup_window)" key Escape
  wait_for 50 popup_gone || fail "the pop-up stayed after Escape at summon $i"
  sleep 0.2
  # The first summons load code, fill the pop-up page's caches and start pools, once; the figure
  # after the tenth ("warm") is where the rest should add nothing.
  if ((i == 10 && i < summons)); then
    measure warm
    echo "  after summon 10 (warm): $((pss_kb / 1024)) MB"
  elif ((i % 25 == 0 && i < summons)); then
    pss_report >/dev/null
    echo "  after summon $i: $((pss_kb / 1024)) MB"
  fi
done
elapsed=$(($(now_ms) - start))
# As after the settings window: the pop-up's page and the program give back what a summon freed
# once they have been quiet a while, as between a user's summons.
sleep 30
measure summons
after=$pss_kb
echo "after $summons summons ($((elapsed / 1000)) s): $((after / 1024)) MB (+$(((after - settings) / 1024)) MB over the figure before them)"
cat "$out/summons.txt"
