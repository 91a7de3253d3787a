#!/usr/bin/env bash
# The program installed into a user's desktop, checked under a virtual X server with a scratch
# home: the desktop entry and the default handler of "vantorelie:" links, then links opened with
# xdg-open reaching a running instance through the single-instance hand-over, or starting the
# program with the link, and a link with shell syntax in it arriving as one argument that runs
# nothing.
#
# The visible effect used throughout is the settings window: with onboarding done, neither a
# start with "--autostart" nor a link start shows it, and a sign-in link opens it at "profile".
# The token in these links is a dummy.
# Usage: scripts/test-desktop-entry.sh [build folder]   (needs a build with -DVUVO_GTK=ON)
set -uo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--under-x" ]; then
  build_dir=$(realpath "${1:-build}")
  exe="$build_dir/app/Vantorelie"
  if ! ldd "$exe" 2>/dev/null | grep -q 'libgtk-3'; then
    echo "SKIP desktop entry: $exe is not a build with the GTK shell"
    exit 0
  fi
  for tool in xdg-open xdg-mime xdotool desktop-file-validate xvfb-run dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "FAIL desktop entry: $tool is missing (scripts/install-deps.sh)"; exit 1; }
  done
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/runtime" && chmod 700 "$scratch/runtime"
  # Only the scratch user's folders, and no desktop environment: xdg-utils takes its generic
  # road, as on a plain X session. BROWSER=false keeps a missing handler from opening a browser.
  # -noreset: the server would reset when the last program ends, and a program started during
  # that reset cannot open the display.
  env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u GNOME_DESKTOP_SESSION_ID -u KDE_FULL_SESSION \
    -u XDG_DATA_DIRS -u XDG_CONFIG_DIRS -u WAYLAND_DISPLAY \
    HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
    XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime" NO_AT_BRIDGE=1 BROWSER=false \
    timeout --kill-after=10 240 \
    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$0" --under-x "$exe" "$scratch"
  code=$?
  [ $code -eq 124 ] && echo "FAIL desktop entry: timed out"
  exit $code
fi

# ---- from here on: inside the virtual X server, with the scratch home
exe=$2
scratch=$3
failures=0
fail() { echo "FAIL desktop entry: $*"; failures=$((failures + 1)); }
pass() { echo "ok   $*"; }

declare -a groups=()  # process groups started here, ended by their id
end_groups() {
  local g
  for g in "${groups[@]}"; do kill -TERM -- "-$g" 2>/dev/null; done
  for g in "${groups[@]}"; do
    for _ in $(seq 1 50); do kill -0 -- "-$g" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$g" 2>/dev/null
  done
  groups=()
}
trap end_groups EXIT

# start <log> <command...>: in a process group of its own; sets $started to its id.
start() {
  local log=$1; shift
  setsid "$@" >"$log" 2>&1 &
  started=$!
  groups+=("$started")
}

# The settings window: a visible "Vuvodidizo" window at least 500 pixels wide (the pop-up, which a
# summon shows on a real desktop, has the same title and is narrower).
settings_visible() {
  local window width
  for window in $(xdotool search --onlyvisible --name '^Vuvodidizo$' 2>/dev/null); do
    width=$(xdotool getwindowgeometry "$window" 2>/dev/null | sed -n 's/^ *Geometry: \([0-9]*\)x.*/\1/p')
    [ -n "$width" ] && [ "$width" -ge 500 ] && return 0
  done
  return 1
}
settings_hidden() { ! settings_visible; }
# wait_for <tenths> <command...>
wait_for() {
  local tenths=$1; shift
  for _ in $(seq 1 "$tenths"); do "$@" && return 0; sleep 0.1; done
  return 1
}
socket_up() { [ -n "$(find "$scratch/runtime" -type s 2>/dev/null)" ]; }

# Onboarding done, so that only links show the settings window.
mkdir -p "$scratch/config/ru.vantorelie.app" && printf 1 >"$scratch/config/ru.vantorelie.app/onboarded"

# 1. Installation, twice (the run command installs on every run).
desktop="$scratch/data/applications/ru.vantorelie.app.desktop"
icon="$scratch/data/icons/hicolor/32x32/apps/ru.vantorelie.app.png"
"$exe" --install-desktop-entry >/dev/null && "$exe" --install-desktop-entry >/dev/null ||
  fail "--install-desktop-entry failed"
desktop-file-validate "$desktop" && pass "the desktop entry is valid" || fail "desktop-file-validate: $desktop"
grep -qx "Exec=$exe %u" "$desktop" && pass "it starts $exe with the link" || fail "Exec line: $(grep ^Exec "$desktop")"
# The PNG signature, then the header chunk with a width and a height of 32.
[ "$(od -An -tx1 -N24 "$icon" 2>/dev/null | tr -d ' \n')" = 89504e470d0a1a0a0000000d494844520000002000000020 ] && pass "the icon is in the user's icon theme" ||
  fail "no 32x32 PNG icon at $icon"
handler=$(xdg-mime query default x-scheme-handler/vantorelie)
[ "$handler" = "ru.vantorelie.app.desktop" ] && pass "xdg-mime names the entry as the scheme's handler" ||
  fail "xdg-mime query default x-scheme-handler/vantorelie answered '$handler'"
[ "$(grep -c vantorelie "$scratch/config/mimeapps.list")" = 1 ] || fail "installing twice changed mimeapps.list again"

# The entry hands a link over as one argument, blanks and shell syntax included. The program's
# link reader refuses raw blanks, so this one is watched with a recorder in the program's place;
# installing again puts the program back.
marker="$scratch/ran"
spaced="vantorelie://summon/a b  \"c'd; touch $marker; \$(touch $marker) \`touch $marker\` | x & y"
printf '#!/bin/sh\nfor a in "$@"; do printf "[%%s]\\n" "$a"; done >"%s"\n' "$scratch/args" >"$scratch/recorder"
chmod +x "$scratch/recorder"
sed -i "s|^Exec=$exe |Exec=$scratch/recorder |" "$desktop"
timeout 20 xdg-open "$spaced" || fail "xdg-open with the recorder failed"
[ "$(cat "$scratch/args" 2>/dev/null)" = "[$spaced]" ] && pass "a link with blanks and shell syntax arrives as one argument" ||
  fail "the link arrived as: $(cat "$scratch/args" 2>/dev/null)"
"$exe" --install-desktop-entry >/dev/null && grep -qx "Exec=$exe %u" "$desktop" || fail "installing again did not refresh the entry"

# 2. A running instance receives links through the hand-over.
start "$scratch/first.log" "$exe" --autostart
first=$started
wait_for 300 socket_up || fail "the first instance did not start listening (log: $(tail -n 5 "$scratch/first.log"))"
sleep 1
settings_visible && fail "a start with --autostart showed the settings window"

# xdg-open runs the handler in the foreground: it returns once the second start has handed its
# link over and ended. A second instance that kept running would end only by the timeout.
timeout 20 xdg-open "vantorelie://summon" && pass "xdg-open vantorelie://summon returned: the second start handed over" ||
  fail "xdg-open vantorelie://summon did not return in time or failed"
kill -0 "$first" 2>/dev/null || fail "the first instance ended after the summon link"
sleep 1
settings_visible && fail "the summon link brought the settings window forward"

# The sign-in link opens the settings window only when it reached the instance whole, as the one
# argument after the program path. Quotes, ";", "$(...)", backticks and encoded blanks ride in
# the token.
hostile="vantorelie://auth?token=a%20b\"c'd;e\$(touch%20$marker)\`touch%20$marker\`|x&other=1;\$(touch%20$marker)"
timeout 20 xdg-open "$hostile" || fail "xdg-open of the hostile sign-in link did not return in time or failed"
wait_for 200 settings_visible && pass "the hostile sign-in link reached the running instance as one argument" ||
  fail "the hostile sign-in link did not open the settings window"
timeout 20 xdg-open "$spaced" || fail "xdg-open of the link with blanks did not return in time or failed"
kill -0 "$first" 2>/dev/null || fail "the first instance ended after the hostile links"
[ -e "$marker" ] && fail "a hostile link ran a command"
end_groups

# 3. With no instance running, the link starts the program with it.
wait_for 50 settings_hidden || fail "the settings window outlived its program"
start "$scratch/xdg-open.log" xdg-open "vantorelie://auth?token=desktop-entry-check"
opener=$started
if wait_for 300 settings_visible; then
  pass "xdg-open started the program with the sign-in link"
else
  fail "the sign-in link did not start the program (log: $(tail -n 5 "$scratch/xdg-open.log"))"
fi
# xdg-open waits for the program it started, so it is still there while the program runs.
kill -0 "$opener" 2>/dev/null || fail "the program started by xdg-open ended on its own"
end_groups
[ -e "$marker" ] && fail "a hostile link ran a command"

# 4. Removal takes it all away again.
"$exe" --remove-desktop-entry >/dev/null || fail "--remove-desktop-entry failed"
[ ! -e "$desktop" ] && [ ! -e "$icon" ] || fail "the entry or its icon is still there after removal"
[ -z "$(xdg-mime query default x-scheme-handler/vantorelie)" ] || fail "the scheme still has a handler after removal"

if ((failures)); then
  echo "desktop entry: $failures check(s) failed"
  exit 1
fi
echo "desktop entry: all checks passed"
