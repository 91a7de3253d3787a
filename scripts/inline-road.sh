#!/usr/bin/env bash
# Inline suggestions in a real application: under Xvfb with a window manager (openbox), a session
# bus and the accessibility bus, the program against the test chat program and the loopback
# stand-in. The focused empty entry gets the service's suggestion drawn after its caret; Tab puts
# it into the entry; a letter typed instead hides it and reaches the entry; Escape hides it; a
# plain Right arrow accepts as Tab does; a password entry gets no suggestion and no request; Ctrl+Alt+X
# excludes the chat; 200 characters typed at 50 a second while nothing is shown all arrive in order.
# Screenshots and the figures go to <build>/inline-road/.
# Usage: scripts/inline-road.sh [build folder]   (needs a build with -DVUVO_GTK=ON)
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build}")
exe="$build_dir/app/Vantorelie"
chat="$build_dir/tools/testchat/testchat"
if [ ! -x "$chat" ] || [ ! -x "$exe" ]; then
  if grep -q '^VUVO_GTK:BOOL=ON' "$build_dir/CMakeCache.txt" 2>/dev/null; then
    ninja -C "$build_dir" Vantorelie testchat || { echo "FAIL inline road: build"; exit 1; }
  else
    echo "SKIP inline road: $build_dir was configured without VUVO_GTK"
    exit 0
  fi
fi
launcher=/usr/libexec/at-spi-bus-launcher
for tool in Xvfb openbox xdotool xclip scrot dbus-daemon node curl "$launcher"; do
  command -v "$tool" >/dev/null || { echo "FAIL inline road: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done

out="$build_dir/inline-road"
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
  echo "FAIL inline road: $*"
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

# ---- the stand-in service on the address the pages were built with --------------------------------
service=$(cat "$build_dir/config/service_url.txt" 2>/dev/null)
port=$(printf '%s' "$service" | sed -n 's|^http://127\.0\.0\.1:\([0-9][0-9]*\)/\{0,1\}$|\1|p')
[ -n "$port" ] || fail "the pages were built for $service, not for a loopback stand-in"
service="http://127.0.0.1:$port"
own_standin=0
if curl -fsS -m 2 "$service/health" >/dev/null 2>&1; then
  echo "== using the stand-in that already answers at $service; counting only the requests of this run"
else
  node tools/standin/server.mjs --port "$port" >"$out/standin.log" 2>&1 &
  own_standin=1
  pids+=($!)
  wait_for 100 grep -q '^listening' "$out/standin.log" || fail "the stand-in did not start on port $port"
fi
# The chat runs under a name of this run's own, which its requests carry: a stand-in that other
# runs share counts theirs too.
chat_name="inlinechat-$$"
cp "$chat" "$scratch/$chat_name" && chat="$scratch/$chat_name"
# The number of this run's inline requests so far (the chat runs under a name of its own).
inline_requests() {
  curl -fsS -m 2 "$service/__stand-in/requests?path=/v1/inline" | node -e '
    let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
      const all = JSON.parse(s).filter((r) => JSON.stringify(r.body ?? {}).includes(process.argv[1]));
      console.log(all.length);
    });' "$chat_name"
}

# ---- the program ----------------------------------------------------------------------------------
home="$scratch/home"
settings="$home/config/ru.vantorelie.app"
mkdir -p "$settings" "$home/runtime" && chmod 700 "$home/runtime"
printf 'true' >"$settings/onboarded"
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
XDG_RUNTIME_DIR="$home/runtime" "$exe" --autostart >"$out/program.stdout" 2>"$out/program.log" &
program_pid=$!
pids+=($program_pid)
wait_for 150 grep -q 'desktop: X11 display' "$out/program.log" || fail "the program did not install the X11 desktop"
sleep 6
# One field of the runtime's diagnostic.
diag() {
  node -e 'try { const d = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); console.log(String(d[process.argv[2]])); } catch { console.log("none"); }' \
    "$settings/inline-status.json" "$1"
}
ghost_ready() { [ "$(diag previewVisible)" = true ] && [ "$(diag suggestion)" = true ]; }
ghost_gone() { [ "$(diag previewVisible)" != true ]; }

cat >"$scratch/conversation.txt" <<'CHAT'
them: Привет! Как продвигается отчёт?
me: Почти готов, осталось добавить графики.
them: Отлично. Успеешь прислать его завтра утром?
CHAT
start_chat() {
  "$chat" --conversation "$scratch/conversation.txt" --entry-file "$scratch/entry.txt" --title "Анна" "$@" \
    >>"$out/testchat.log" 2>&1 &
  chat_pid=$!
  pids+=($chat_pid)
  wait_for 100 xdotool search --onlyvisible --pid "$chat_pid" || fail "the test chat window did not appear"
  chat_window=$(xdotool search --onlyvisible --pid "$chat_pid" | head -n 1)
  xdotool windowactivate --sync "$chat_window" >/dev/null 2>&1
  wait_for 30 sh -c "[ \"\$(xdotool getactivewindow)\" = $chat_window ]" || fail "the chat window is not in front"
}
end_chat() {
  kill "$chat_pid" 2>/dev/null
  wait "$chat_pid" 2>/dev/null
}
entry() { cat "$scratch/entry.txt" 2>/dev/null; }

# ---- 1. the suggestion at the caret, accepted with Tab ---------------------------------------------
: >"$scratch/entry.txt"
start_chat --focus entry
shown_at=$(now_ms)
wait_for 200 ghost_ready || fail "no suggestion shown within 20 s in the focused empty entry ($(diag status))"
sleep 0.5
shot "ghost"
xdotool key Tab
wait_for 100 sh -c "[ -s '$scratch/entry.txt' ]" || fail "Tab did not put the suggestion into the entry"
shot "accepted"
[ "$(entry)" = "Да, давайте так и сделаем." ] || fail "Tab put \"$(entry)\" into the entry, not the service's suggestion"
# "inserted" is the outcome the runtime reports its inline_inserted metric with (ok true).
wait_for 50 sh -c "[ \"\$(node -e 'console.log(require(\"$settings/inline-status.json\").acceptOutcome)')\" = inserted ]" ||
  fail "the insertion was not confirmed ($(diag acceptOutcome))"
echo "ok: the suggestion shown at the caret of the focused empty entry, Tab put it into the entry (inserted)"
end_chat

# The chat again with an empty entry and the suggestion on it; then `key` instead of accepting.
suggestion_then() {
  : >"$scratch/entry.txt"
  start_chat --focus entry
  wait_for 200 ghost_ready || fail "no suggestion shown before $1 ($(diag status))"
  sleep 0.5
  xdotool key "$1"
}

# ---- 2. a letter typed instead: the ghost goes, the letter reaches the entry ------------------------
suggestion_then x
wait_for 30 sh -c "[ \"\$(cat '$scratch/entry.txt')\" = x ]" || fail "the letter typed over the suggestion gave \"$(entry)\""
echo "ok: a letter typed over the suggestion reached the entry"
end_chat

# ---- 3. Escape: the ghost goes, nothing typed --------------------------------------------------------
suggestion_then Escape
wait_for 30 ghost_gone || fail "Escape left the suggestion on screen"
sleep 1
ghost_gone || fail "the suggestion came back after Escape"
[ -z "$(entry)" ] || fail "Escape left \"$(entry)\" in the entry"
shot "escaped"
echo "ok: Escape hid the suggestion"
end_chat

# ---- 4. a plain Right arrow accepts as Tab does ------------------------------------------------------
suggestion_then Right
wait_for 50 sh -c "[ -s '$scratch/entry.txt' ]" || fail "Right put nothing into the entry"
shot "right-accepted"
[ "$(entry)" = "Да, давайте так и сделаем." ] || fail "Right put \"$(entry)\" into the entry, not the suggestion"
echo "ok: a plain Right arrow accepted the suggestion"
end_chat

# ---- 5. a password entry: no ghost, no request -------------------------------------------------------
requests_before=$(inline_requests)
: >"$scratch/entry.txt"
start_chat --password "секрет-пароль" --focus password
sleep 4
ghost_gone || fail "a suggestion was shown in a password entry"
[ "$(inline_requests)" = "$requests_before" ] || fail "a password entry was sent to the service"
shot "password"
echo "ok: a focused password entry got no suggestion and no request"
end_chat

# ---- 6. typing while inline is on: every key arrives, in order -----------------------------------
typed="the quick brown fox jumps over the lazy dog and keeps running past the old mill while rain falls on the quiet town and nobody hears the bells ring twice before dawn breaks over hills far away today ok"
[ "${#typed}" = 200 ] || fail "the typing text is ${#typed} characters, not 200"
: >"$scratch/entry.txt"
start_chat --focus entry
sleep 1
typing_from=$(now_ms)
xdotool type --delay 20 "$typed"
typing_ms=$(($(now_ms) - typing_from))
wait_for 50 sh -c "[ \"\$(cat '$scratch/entry.txt')\" = '$typed' ]" ||
  fail "typed 200 characters, the entry holds \"$(entry)\""
shot "typed"
echo "ok: 200 characters typed at 50 a second all arrived in order (${typing_ms} ms)"
end_chat

# ---- figures: a key press to the suggestion on screen, the service answering after 100 ms ---------
# A stand-in that other runs share keeps answering them afterwards: the rule then wears out.
if [ "$own_standin" = 1 ]; then delay_rule='"always": true'; else delay_rule='"times": 400'; fi
curl -fsS -m 2 -X POST "$service/__stand-in/script" -H 'content-type: application/json' \
  -d "{\"rules\": [{\"path\": \"/v1/inline\", \"delayMs\": 100, $delay_rule}]}" >/dev/null ||
  fail "the stand-in took no script"
ready_now() {
  grep -Eq '"previewVisible": ?true' "$settings/inline-status.json" && grep -Eq '"suggestion": ?true' "$settings/inline-status.json"
}
: >"$out/keypress-to-ghost.txt"
for run in $(seq 50); do
  # A conversation of its own each run, so that no answer comes from the cache; the key press
  # (Shift+Tab) moves the focus from the password entry to the empty message entry.
  sed "s/утром?/утром? ($run)/" "$scratch/conversation.txt" >"$scratch/conversation-$run.txt"
  : >"$scratch/entry.txt"
  "$chat" --conversation "$scratch/conversation-$run.txt" --entry-file "$scratch/entry.txt" --title "Анна" \
    --password "секрет" --focus password >>"$out/testchat.log" 2>&1 &
  chat_pid=$!
  pids+=($chat_pid)
  wait_for 100 xdotool search --onlyvisible --pid "$chat_pid" || fail "the test chat window did not appear"
  chat_window=$(xdotool search --onlyvisible --pid "$chat_pid" | head -n 1)
  xdotool windowactivate --sync "$chat_window" >/dev/null 2>&1
  sleep 1
  ghost_gone || fail "a suggestion was shown before run $run's key press"
  xdotool key shift+Tab
  pressed=$(now_ms)
  for _ in $(seq 1000); do ready_now && break; sleep 0.005; done
  ready_now || fail "no suggestion after run $run's key press ($(diag status))"
  echo $(($(now_ms) - pressed)) >>"$out/keypress-to-ghost.txt"
  [ "$run" = 1 ] && { sleep 0.5; shot "timed-ghost"; }
  end_chat
done
median=$(sort -n "$out/keypress-to-ghost.txt" | sed -n 25p)
if [ "$own_standin" = 1 ]; then
  curl -fsS -m 2 -X POST "$service/__stand-in/script" -H 'content-type: application/json' \
    -d '{"rules": [], "replace": true}' >/dev/null
fi
{
  echo "key press -> suggestion shown, service answering after 100 ms, 50 runs: median ${median} ms," \
    "min $(sort -n "$out/keypress-to-ghost.txt" | head -n 1) ms, max $(sort -n "$out/keypress-to-ghost.txt" | tail -n 1) ms"
  echo "200 characters typed at 50 a second with inline on: ${typing_ms} ms, all arrived in order"
} | tee "$out/timings.txt"

# ---- 6. Ctrl+Alt+X excludes the chat -----------------------------------------------------------------
suggestion_then ctrl+alt+x
wait_for 30 ghost_gone || fail "the suggestion stayed after Ctrl+Alt+X"
end_chat
: >"$scratch/entry.txt"
start_chat --focus entry
sleep 4
ghost_gone || fail "a suggestion was shown in the excluded chat"
shot "excluded"
echo "ok: Ctrl+Alt+X excluded the chat"
end_chat

echo "screenshots: $out/*.png"
