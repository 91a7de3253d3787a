# Shell functions shared by the scripts that drive the program on a real X display: the X server
# and window manager, the stand-in service, the test chat, the program started as at log-in, its
# memory, and the summon through the hotkey. Sourced; the caller defines fail() (prints its
# argument and exits) and sets $out, the folder that receives the logs.

session_pids=()
session_scratch=$(mktemp -d)
# Ends what was started, newest first.
session_cleanup() {
  local i guard
  for ((i = ${#session_pids[@]} - 1; i >= 0; i--)); do
    kill "${session_pids[i]}" 2>/dev/null
    # dbus-run-session ends its bus (and the accessibility bus started on it) only once its child
    # has ended: ended at the same moment, both buses would outlive the run.
    if [ "${session_pids[i]}" = "${program_pid:-}" ] && [ -n "${session_pid:-}" ]; then
      (sleep 5; kill "$session_pid" 2>/dev/null) &
      guard=$!
      wait "$session_pid" 2>/dev/null
      kill "$guard" 2>/dev/null
    fi
  done
  wait 2>/dev/null
  rm -rf "$session_scratch"
}

now_ms() { date +%s%3N; }

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# Xvfb with openbox on it; exports DISPLAY. A server that lost the race for a display number to
# another one starting at the same moment may name a display it does not serve: it is started again.
start_display() {
  local attempt xvfb
  for attempt in 1 2 3; do
    rm -f "$session_scratch/display"
    Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$session_scratch/display" 2>>"$out/xvfb.log" &
    xvfb=$!
    session_pids+=($xvfb)
    wait_for 100 test -s "$session_scratch/display" || fail "Xvfb did not start"
    export DISPLAY=":$(head -n 1 "$session_scratch/display")"
    wait_for 50 sh -c "kill -0 $xvfb && xprop -root >/dev/null" && break
    [ "$attempt" = 3 ] && fail "Xvfb does not serve the display it named ($DISPLAY)"
    kill "$xvfb" 2>/dev/null
  done
  openbox --sm-disable >"$out/openbox.log" 2>&1 &
  session_pids+=($!)
  wait_for 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "openbox did not start"
}

# The stand-in service on the address the pages of build $1 were built with; sets $service.
start_standin() {
  service=$(cat "$1/config/service_url.txt" 2>/dev/null)
  local port
  port=$(printf '%s' "$service" | sed -n 's|^http://127\.0\.0\.1:\([0-9][0-9]*\)/\{0,1\}$|\1|p')
  [ -n "$port" ] || fail "the pages were built for $service, not for a loopback stand-in"
  service="http://127.0.0.1:$port"
  if curl -fsS -m 2 "$service/health" >/dev/null 2>&1; then
    echo "== using the stand-in that already answers at $service; counting only the requests of this run"
  else
    node tools/standin/server.mjs --port "$port" >"$out/standin.log" 2>&1 &
    session_pids+=($!)
    wait_for 100 grep -q '^listening' "$out/standin.log" || fail "the stand-in did not start on port $port"
  fi
}

# The test chat $1 with a Russian conversation, its entry written to $2; sets $chat_pid and $chat_window.
start_chat() {
  cat >"$session_scratch/conversation.txt" <<'EOF'
them: Привет! Как продвигается отчёт?
me: Почти готов, осталось добавить графики.
them: Отлично. Успеешь прислать его завтра утром?
EOF
  "$1" --conversation "$session_scratch/conversation.txt" --entry-file "$2" --title "Анна" \
    >"$out/testchat.log" 2>&1 &
  session_pids+=($!)
  chat_pid=$!
  wait_for 100 xdotool search --onlyvisible --pid "$chat_pid" || fail "the test chat window did not appear"
  chat_window=$(xdotool search --onlyvisible --pid "$chat_pid" | head -n 1)
}

# The processes started by a process, from /proc (procps may be missing).
children_of() {
  local stat
  for stat in /proc/[0-9]*/stat; do
    awk -v parent="$1" '{ sub(/^.*\) /, ""); if ($2 == parent) print FILENAME }' "$stat" 2>/dev/null
  done | sed -n 's|^/proc/\([0-9]*\)/stat$|\1|p'
}

# The processes started under process $1, the deepest first.
descendants_of() {
  local child
  for child in $(children_of "$1"); do
    descendants_of "$child"
    echo "$child"
  done
}

# A session bus of its own with the accessibility bus on it (started by the launcher $1), for
# every program started afterwards; exports DBUS_SESSION_BUS_ADDRESS and adds both processes to
# $bus_pids (the buses start services of their own: end those with descendants_of).
bus_pids=()
start_accessibility_bus() {
  dbus-daemon --session --nofork --nopidfile --print-address=5 5>"$session_scratch/bus" 2>"$out/dbus.log" &
  bus_pids+=($!)
  wait_for 100 test -s "$session_scratch/bus" || fail "the session bus did not start"
  export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$session_scratch/bus")
  "$1" --launch-immediately >"$out/at-spi-bus.log" 2>&1 &
  bus_pids+=($!)
  wait_for 100 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress ||
    fail "the accessibility bus did not start"
}

# The program $1, onboarded already and started as at log-in (so that no settings window comes
# up), with a home of its own; sets $session_pid, $program_pid and $program_home.
start_program() {
  program_home="$session_scratch/home"
  mkdir -p "$program_home/config/ru.vantorelie.app" "$program_home/runtime" && chmod 700 "$program_home/runtime"
  printf 'true' >"$program_home/config/ru.vantorelie.app/onboarded"
  HOME="$program_home" XDG_CONFIG_HOME="$program_home/config" XDG_DATA_HOME="$program_home/data" \
  XDG_CACHE_HOME="$program_home/cache" XDG_RUNTIME_DIR="$program_home/runtime" NO_AT_BRIDGE=1 \
    dbus-run-session -- "$1" --autostart >"$out/program.stdout" 2>"$out/program.log" &
  session_pid=$!
  session_pids+=($session_pid)
  wait_for 150 grep -q 'desktop: X11 display' "$out/program.log" || fail "the program did not install the X11 desktop"
  program_pid=""
  local child
  for child in $(children_of "$session_pid"); do
    [ "$(readlink "/proc/$child/exe")" = "$1" ] && program_pid=$child
  done
  [ -n "$program_pid" ] || fail "the program is not running"
  session_pids+=("$program_pid")  # ended first: the session's end does not end it
}

# A second start of the program $1 in the same home: it hands over to the running one.
launch_again() {
  HOME="$program_home" XDG_CONFIG_HOME="$program_home/config" XDG_DATA_HOME="$program_home/data" \
  XDG_CACHE_HOME="$program_home/cache" XDG_RUNTIME_DIR="$program_home/runtime" NO_AT_BRIDGE=1 \
    "$1" "${@:2}" >>"$out/second-launch.log" 2>&1
}

# The program and every process under it (its web processes).
program_tree() {
  local p
  echo "$program_pid"
  for p in $(children_of "$program_pid"); do
    echo "$p"
    children_of "$p"
  done
}

# Memory of the program and every process under it, in kB of PSS; a page shared with other
# processes is divided only among those on the program's own display (see bench/pss_tree.py).
pss_total() {
  python3 bench/pss_tree.py $(program_tree) | sed -n 's/^total //p'
}

# Like pss_total, with one line per process after it (name, kB of PSS, threads) on stdout, the
# total in $pss_kb.
pss_report() {
  local pid name kb figures
  figures=$(python3 bench/pss_tree.py $(program_tree))
  pss_kb=$(printf '%s\n' "$figures" | sed -n 's/^total //p')
  printf '%s\n' "$figures" | sed -n '/^[0-9]/p' | while read -r pid name kb; do
    printf '  %-16s %7s kB PSS  %3s threads\n' "$name" "$kb" "$(ls "/proc/$pid/task" 2>/dev/null | wc -l)"
  done
}

# The pop-up: the program's visible window narrower than 500 pixels (it is 380 or 460 wide; the
# settings window is wider). It is found by its title: a window without a frame carries no
# process id.
popup_window() {
  local window width
  for window in $(xdotool search --onlyvisible --name '^Vuvodidizo$' 2>/dev/null); do
    width=$(xdotool getwindowgeometry "$window" 2>/dev/null | sed -n 's/^ *Geometry: \([0-9]*\)x.*/\1/p')
    [ -n "$width" ] && [ "$width" -lt 500 ] && { echo "$window"; return 0; }
  done
}
popup_shown() { [ -n "$(popup_window)" ]; }
popup_gone() { [ -z "$(popup_window)" ]; }

# The summon hotkey through XTest, with the chat in front.
summon() {
  xdotool windowactivate --sync "$chat_window" >/dev/null 2>&1
  xdotool key --clearmodifiers ctrl+alt+space
}
