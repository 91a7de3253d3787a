#!/usr/bin/env bash
# Inline suggestions in a real application: under Xvfb with a window manager (openbox), a session
# bus and the accessibility bus, the program against the test chat program and the loopback
# stand-in. The focused empty entry gets the service's suggestion drawn after its caret; Tab puts
# it into the entry; a letter typed instead hides it and reaches the entry; Escape hides it; a
# plain Right arrow accepts as Tab does; a password entry gets no suggestion and no request; Ctrl+Alt+X
# excludes the chat; 200 characters typed at 50 a second all arrive in order.
# With --figures it then measures a key press to the suggestion on screen, the service answering
# after 100 ms, 50 times. Screenshots and figures go to <build>/inline-road/.
# Every wait is for a condition, with a limit far above what a loaded machine needs; the checks
# that something does not happen watch for a stated time and then see the same field served.
# Usage: scripts/inline-road.sh [build folder] [--figures]   (needs a build with -DVUVO_GTK=ON)
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build}")
figures=0
[ "${2:-}" = --figures ] && figures=1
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
for tool in Xvfb openbox xdotool xprop scrot dbus-daemon dbus-send node curl "$launcher"; do
  command -v "$tool" >/dev/null || { echo "FAIL inline road: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done

out="$build_dir/inline-road"
rm -rf "$out" && mkdir -p "$out"
. scripts/lib/x11-session.sh
scratch=$session_scratch
chat_pids=()
cleanup() {
  local pid all=()
  for pid in "${bus_pids[@]}"; do all+=($(descendants_of "$pid") "$pid"); done
  # The program and the chats first, while their buses still answer; the buses before the lib's
  # clean-up, which waits for every child.
  for pid in "${program_pid:-}" "${chat_pids[@]}" "${all[@]}"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null; done
  session_cleanup
}
trap cleanup EXIT
fail() {
  echo "FAIL inline road: $*"
  shot "failed"
  [ -f "$out/program.log" ] && { echo "---- program's error stream (last 30 lines)"; tail -n 30 "$out/program.log"; }
  [ -f "${settings:-}/inline-status.json" ] && { echo "---- the runtime's diagnostic"; cat "$settings/inline-status.json"; echo; }
  [ -n "${service:-}" ] && inline_requests >"$out/inline-requests.txt" 2>/dev/null
  exit 1
}
step=0
shot() {
  step=$((step + 1))
  [ -n "${DISPLAY:-}" ] && scrot -o "$out/$(printf '%02d' "$step")-$1.png" 2>/dev/null
}
# True when the command after $1 fails for $1 tenths of a second in a row, checked every tenth.
never_within() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do "$@" >/dev/null 2>&1 && return 1; sleep 0.1; done
  return 0
}

# ---- the X server, the window manager, the session bus and the accessibility bus -----------------
start_display
start_accessibility_bus "$launcher"

# ---- the stand-in service on the address the pages were built with --------------------------------
own_standin=1
shared=$(cat "$build_dir/config/service_url.txt" 2>/dev/null)
curl -fsS -m 2 "${shared%/}/health" >/dev/null 2>&1 && own_standin=0
start_standin "$build_dir"
# The chat runs under a name of this run's own, which its requests carry: a stand-in that other
# runs share counts theirs too.
chat_name="inlinechat-$$"
cp "$chat" "$scratch/$chat_name" && chat="$scratch/$chat_name"
# This run's inline requests (their bodies, one JSON line each).
inline_requests() {
  curl -fsS -m 2 "$service/__stand-in/requests?path=/v1/inline" | node -e '
    let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
      for (const r of JSON.parse(s)) {
        const body = JSON.stringify(r.body ?? {});
        if (body.includes(process.argv[1])) console.log(body);
      }
    });' "$chat_name"
}

# ---- the program ----------------------------------------------------------------------------------
# Its own tree is not published (as at the other roads): the runtime reads the chat's, not its own.
home="$scratch/home"
settings="$home/config/ru.vantorelie.app"
mkdir -p "$settings" "$home/runtime" && chmod 700 "$home/runtime"
printf 'true' >"$settings/onboarded"
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
XDG_RUNTIME_DIR="$home/runtime" NO_AT_BRIDGE=1 "$exe" --autostart >"$out/program.stdout" 2>"$out/program.log" &
program_pid=$!
session_pids+=($program_pid)
wait_for 150 grep -q 'desktop: X11 display' "$out/program.log" || fail "the program did not install the X11 desktop"
# The runtime reports from its first tick on.
wait_for 300 test -s "$settings/inline-status.json" || fail "the inline runtime did not start within 30 s"
# One field of the runtime's diagnostic.
diag() {
  node -e 'try { const d = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); console.log(String(d[process.argv[2]])); } catch { console.log("none"); }' \
    "$settings/inline-status.json" "$1"
}
ghost_ready() { [ "$(diag previewVisible)" = true ] && [ "$(diag suggestion)" = true ]; }
ghost_shown() { [ "$(diag previewVisible)" = true ]; }
ghost_gone() { [ "$(diag previewVisible)" != true ]; }
alive() { kill -0 "$program_pid" 2>/dev/null || fail "the program ended"; }

cat >"$scratch/conversation.txt" <<'CHAT'
them: Привет! Как продвигается отчёт?
me: Почти готов, осталось добавить графики.
them: Отлично. Успеешь прислать его завтра утром?
CHAT
# The chat with arguments after the conversation, in front; sets $chat_pid and $chat_window.
open_chat() {
  "$chat" --conversation "${conversation:-$scratch/conversation.txt}" --entry-file "$scratch/entry.txt" \
    --title "Анна" "$@" >>"$out/testchat.log" 2>&1 &
  chat_pid=$!
  session_pids+=($chat_pid)
  chat_pids+=($chat_pid)
  wait_for 100 xdotool search --onlyvisible --pid "$chat_pid" || fail "the test chat window did not appear"
  chat_window=$(xdotool search --onlyvisible --pid "$chat_pid" | head -n 1)
  xdotool windowactivate --sync "$chat_window" >/dev/null 2>&1
  wait_for 50 sh -c "[ \"\$(xdotool getactivewindow)\" = $chat_window ]" || fail "the chat window is not in front"
}
end_chat() {
  kill "$chat_pid" 2>/dev/null
  wait "$chat_pid" 2>/dev/null
  alive
}
entry() { cat "$scratch/entry.txt" 2>/dev/null; }
entry_is() { [ "$(entry)" = "$1" ]; }
suggestion="Да, давайте так и сделаем."

# The runtime asked about the whole conversation: a chat read right after it appeared may have
# shown only part of its messages, and a later read of all of them is a new context.
asked_about_all() { inline_requests | tail -n 1 | grep -q 'завтра утром?'; }
ready_for_all() { asked_about_all && ghost_ready; }
# The chat with an empty focused entry and the suggestion for its whole conversation shown on it.
chat_with_suggestion() {
  : >"$scratch/entry.txt"
  open_chat --focus entry
  wait_for 300 ready_for_all ||
    fail "no suggestion for the whole conversation within 30 s in the focused empty entry ($(diag status))"
}

# ---- 1. the suggestion at the caret, accepted with Tab ---------------------------------------------
chat_with_suggestion
shot "ghost"
xdotool key Tab
wait_for 100 entry_is "$suggestion" || fail "Tab put \"$(entry)\" into the entry, not the service's suggestion"
shot "accepted"
# "inserted" is the outcome the runtime reports its inline_inserted metric with (ok true).
wait_for 100 sh -c "[ \"\$(node -e 'console.log(require(\"$settings/inline-status.json\").acceptOutcome)')\" = inserted ]" ||
  fail "the insertion was not confirmed ($(diag acceptOutcome))"
wait_for 50 ghost_gone || fail "the suggestion stayed on screen after Tab"
echo "ok: the suggestion shown at the caret of the focused empty entry, Tab put it into the entry (inserted)"
end_chat

# ---- 2. a letter typed instead: the ghost goes, the letter reaches the entry ------------------------
chat_with_suggestion
xdotool key x
wait_for 100 entry_is x || fail "the letter typed over the suggestion gave \"$(entry)\""
wait_for 50 ghost_gone || fail "the suggestion stayed on screen after a letter"
echo "ok: a letter typed over the suggestion hid it and reached the entry"
end_chat

# ---- 3. Escape: the ghost goes, nothing typed, and it does not come back -----------------------------
chat_with_suggestion
xdotool key Escape
wait_for 50 ghost_gone || fail "Escape left the suggestion on screen"
never_within 20 ghost_shown || fail "the suggestion came back after Escape"
entry_is "" || fail "Escape left \"$(entry)\" in the entry"
shot "escaped"
echo "ok: Escape hid the suggestion"
end_chat

# ---- 4. a plain Right arrow accepts as Tab does ------------------------------------------------------
chat_with_suggestion
xdotool key Right
wait_for 100 entry_is "$suggestion" || fail "Right put \"$(entry)\" into the entry, not the suggestion"
shot "right-accepted"
echo "ok: a plain Right arrow accepted the suggestion"
end_chat

# ---- 5. a password entry: no ghost, no request; the entry beside it is served -----------------------
requests_before=$(inline_requests | wc -l)
: >"$scratch/entry.txt"
conversation="$scratch/conversation-password.txt"
sed 's/утром?/утром? (пароль)/' "$scratch/conversation.txt" >"$conversation"
open_chat --password "секрет-пароль" --focus password
never_within 30 ghost_shown || fail "a suggestion was shown in a password entry"
shot "password"
[ "$(inline_requests | wc -l)" = "$requests_before" ] || fail "a password entry was sent to the service"
# The same window's message entry gets its suggestion: the runtime was following this window.
xdotool key shift+Tab
wait_for 300 ghost_ready || fail "no suggestion in the message entry beside the password entry ($(diag status))"
[ "$(inline_requests | wc -l)" = "$((requests_before + 1))" ] || fail "the service was asked more than once"
inline_requests | grep -q 'секрет-пароль' && fail "the password reached the service"
unset conversation
echo "ok: a focused password entry got no suggestion and no request"
end_chat

# ---- 6. typing while inline is on: every key arrives, in order -----------------------------------
typed="the quick brown fox jumps over the lazy dog and keeps running past the old mill while rain falls on the quiet town and nobody hears the bells ring twice before dawn breaks over hills far away today ok"
[ "${#typed}" = 200 ] || fail "the typing text is ${#typed} characters, not 200"
chat_with_suggestion
xdotool key BackSpace  # voids the suggestion: nothing is shown while the keys come
wait_for 50 ghost_gone || fail "the suggestion stayed on screen after BackSpace"
typing_from=$(now_ms)
xdotool type --delay 20 "$typed"
typing_ms=$(($(now_ms) - typing_from))
wait_for 100 entry_is "$typed" || fail "typed 200 characters, the entry holds \"$(entry)\""
# Keys that accept while a suggestion is shown, sent back to back with letters: none is taken
# and sent on later while nothing is shown.
xdotool key --delay 0 Home 1 End 2
wait_for 100 entry_is "1${typed}2" || fail "Home 1 End 2 after the typing gave \"$(entry)\""
shot "typed"
echo "ok: 200 characters typed at 50 a second all arrived in order (${typing_ms} ms), and Home, End between letters too"
end_chat

# ---- 7. Ctrl+Alt+X excludes the chat, and again lets it in ------------------------------------------
chat_with_suggestion
xdotool key ctrl+alt+x
wait_for 50 ghost_gone || fail "the suggestion stayed after Ctrl+Alt+X"
end_chat
: >"$scratch/entry.txt"
open_chat --focus entry
never_within 30 ghost_shown || fail "a suggestion was shown in the excluded chat"
shot "excluded"
xdotool key ctrl+alt+x
wait_for 300 ghost_ready || fail "no suggestion after the chat was let in again ($(diag status))"
echo "ok: Ctrl+Alt+X excluded the chat and let it in again"
end_chat

if [ "$figures" = 1 ]; then
  # ---- figures: a key press to the suggestion on screen, the service answering after 100 ms -------
  # A stand-in that other runs share keeps answering them afterwards: the rule then wears out.
  if [ "$own_standin" = 1 ]; then delay_rule='"always": true'; else delay_rule='"times": 400'; fi
  curl -fsS -m 2 -X POST "$service/__stand-in/script" -H 'content-type: application/json' \
    -d "{\"rules\": [{\"path\": \"/v1/inline\", \"delayMs\": 100, $delay_rule}]}" >/dev/null ||
    fail "the stand-in took no script"
  ready_now() {
    grep -Eq '"previewVisible": ?true' "$settings/inline-status.json" && grep -Eq '"suggestion": ?true' "$settings/inline-status.json"
  }
  : >"$out/keypress-to-ghost.txt"
  early=0
  missed=0
  for run in $(seq 50); do
    # A conversation of its own each time, so that no answer comes from the cache; the key press
    # (Shift+Tab) moves the focus from the password entry to the empty message entry. A chat whose
    # entry gets a suggestion before the key although the password entry has the focus (it happens
    # now and then) is counted and replaced by a new one.
    while :; do
      conversation="$scratch/conversation-$run-$early.txt"
      sed "s/утром?/утром? ($run-$early)/" "$scratch/conversation.txt" >"$conversation"
      : >"$scratch/entry.txt"
      open_chat --password "секрет" --focus password
      never_within 10 ghost_shown && break
      shot "early-ghost-$run"
      early=$((early + 1))
      [ "$early" -le 10 ] || fail "a suggestion was shown before the key press 10 times"
      end_chat
    done
    xdotool key shift+Tab
    pressed=$(now_ms)
    # A figure, not a check: a key press that brings no suggestion within 20 s is counted apart.
    until ready_now || [ $(($(now_ms) - pressed)) -gt 20000 ]; do sleep 0.005; done
    if ! ready_now; then
      missed=$((missed + 1))
      echo "run $run: no suggestion 20 s after the key press ($(diag status))" >>"$out/missed.txt"
      end_chat
      continue
    fi
    echo $(($(now_ms) - pressed)) >>"$out/keypress-to-ghost.txt"
    [ "$run" = 1 ] && shot "timed-ghost"
    end_chat
  done
  unset conversation
  timed=$(wc -l <"$out/keypress-to-ghost.txt")
  median=$(sort -n "$out/keypress-to-ghost.txt" | sed -n "$(((timed + 1) / 2))p")
  if [ "$own_standin" = 1 ]; then
    curl -fsS -m 2 -X POST "$service/__stand-in/script" -H 'content-type: application/json' \
      -d '{"rules": [], "replace": true}' >/dev/null
  fi
  {
    echo "key press -> suggestion shown, service answering after 100 ms, $timed runs: median ${median} ms," \
      "min $(sort -n "$out/keypress-to-ghost.txt" | head -n 1) ms, max $(sort -n "$out/keypress-to-ghost.txt" | tail -n 1) ms"
    echo "chats whose entry got a suggestion before the key press (replaced): $early"
    echo "key presses that brought no suggestion within 20 s: $missed"
    echo "200 characters typed at 50 a second with inline on: ${typing_ms} ms, all arrived in order"
  } | tee "$out/timings.txt"
fi

echo "screenshots: $out/*.png"
