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
#   4. a chat that stops answering on the bus: the summon goes the screen road within the
#      program's own time limits, and nothing hangs.
# Every wait is for a condition (a window, a log line, a file, a request) with a generous limit;
# nothing passes or fails by the machine's speed. Screenshots of the steps go to <build>/atspi-road/.
# Usage: scripts/atspi-road.sh [build folder]   (needs a build with -DVUVO_GTK=ON)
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
. scripts/lib/x11-session.sh
scratch=$session_scratch

# The buses start services of their own (the accessibility bus's daemon and registry): those
# end with everything started here, and a process that ignores the request to end is killed.
cleanup() {
  local i all=()
  for ((i = ${#session_pids[@]} - 1; i >= 0; i--)); do
    all+=($(descendants_of "${session_pids[i]}") "${session_pids[i]}")
  done
  for i in "${all[@]}"; do kill "$i" 2>/dev/null; done
  for _ in $(seq 50); do
    local alive=0
    for i in "${all[@]}"; do kill -0 "$i" 2>/dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  for i in "${all[@]}"; do kill -9 "$i" 2>/dev/null; done
  session_cleanup
}
trap cleanup EXIT
# A run ended from outside (a time-out) cleans up as well.
trap "exit 1" INT TERM HUP
fail() {
  echo "FAIL atspi road: $*"
  shot "failed"
  cp "$scratch/ocr-runs" "$out/" 2>/dev/null
  [ -f "$out/program.log" ] && { echo "---- program's error stream (last 30 lines)"; tail -n 30 "$out/program.log"; }
  exit 1
}
step=0
shot() {
  step=$((step + 1))
  [ -n "${DISPLAY:-}" ] && scrot -o "$out/$(printf '%02d' "$step")-$1.png" 2>/dev/null
}

# ---- the X server, the window manager, the session bus and the accessibility bus -----------------
start_display
start_accessibility_bus "$launcher"
session_pids+=("${bus_pids[@]}")
unset NO_AT_BRIDGE

# ---- the accessibility backend's own tests -------------------------------------------------------
if ! VUVO_ATSPI_TESTS=1 "$unit" ${VUVO_ATSPI_FILTER:+--gtest_filter="$VUVO_ATSPI_FILTER"} >"$out/desktop_atspi_tests.log" 2>&1; then
  tail -n 40 "$out/desktop_atspi_tests.log"
  fail "the accessibility backend's tests"
fi
grep -q 'SKIPPED' "$out/desktop_atspi_tests.log" &&
  fail "a backend test skipped: $(grep SKIPPED "$out/desktop_atspi_tests.log" | head -n 1)"
echo "ok: accessibility backend tests ($(grep -c '^\[       OK' "$out/desktop_atspi_tests.log") against GTK widgets)"

# ---- the stand-in service on the address the pages were built with --------------------------------
start_standin "$build_dir"
# The chat runs under a name of this run's own, which its requests carry: a stand-in that other
# runs share counts theirs too.
chat_name="atspichat-$$"
cp "$chat" "$scratch/$chat_name" && chat="$scratch/$chat_name"
# The number of this run's suggest requests so far; with a file, the last one goes there.
suggest_requests() {
  curl -fsS -m 5 "$service/__stand-in/requests?path=/v1/suggest" | node -e '
    let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
      const all = JSON.parse(s).filter((r) => r.body?.target_app === process.argv[2]);
      console.log(all.length);
      if (process.argv[1]) require("fs").writeFileSync(process.argv[1], JSON.stringify(all[all.length - 1] ?? {}, null, 1));
    });' "${1:-}" "$chat_name"
}
requests_over() { [ "$(suggest_requests)" -gt "$1" ]; }

# ---- the OCR engine, counted: every run of it leaves a line ----------------------------------------
real_tesseract=$(command -v tesseract || true)
mkdir -p "$scratch/bin"
if [ -n "$real_tesseract" ]; then
  printf '#!/bin/sh\necho "$*" >>"%s"\nexec "%s" "$@"\n' "$scratch/ocr-runs" "$real_tesseract" >"$scratch/bin/tesseract"
  chmod +x "$scratch/bin/tesseract"
fi
touch "$scratch/ocr-runs"
ocr_runs() { wc -l <"$scratch/ocr-runs"; }

# ---- the user's clipboard: a text and an image, from another program ------------------------------
clip_text="Текст пользователя в буфере"
printf '\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x02\x00\x00\x00\x02\x08\x02\x00\x00\x00\xfd\xd4\x9as\x00\x00\x00\x16IDATx\x9cc\xf8\xcf\xc0\xf0\x1f\x84\x19`\x0c\x00=\xf3\x05\xfb\x9c\x1e\xa6\xd9\x00\x00\x00\x00IEND\xaeB`\x82' >"$scratch/clip.png"
"$chat" --offer-clipboard "$clip_text" "$scratch/clip.png" >"$scratch/offer.log" 2>&1 &
session_pids+=($!)
wait_for 100 grep -q offering "$scratch/offer.log" || fail "the clipboard helper did not take the clipboard"
clipboard_is_back() {
  [ "$(xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null)" = "$clip_text" ] &&
    xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -qx 'image/png' &&
    xclip -o -selection clipboard -t image/png 2>/dev/null | cmp -s - "$scratch/clip.png"
}
clipboard_is_back || fail "the clipboard helper's content cannot be read back"

# ---- the program ----------------------------------------------------------------------------------
home="$scratch/home"
mkdir -p "$home/config/ru.vantorelie.app" "$home/runtime" && chmod 700 "$home/runtime"
printf 'true' >"$home/config/ru.vantorelie.app/onboarded"
# Inline suggestions read the chat and run the OCR engine on their own schedule (the inline road
# tests them): off here, so that every run of the engine counted is a summon's.
printf '0' >"$home/config/ru.vantorelie.app/inline_enabled"
starts=0
# Started with the hint button beside selected text switched on ("1") or off ("0"), as the tray
# menu leaves it, on the session bus of the accessibility bus (not a bus of its own, as the other
# roads start it); sets program_pid.
start_tree_program() {
  printf '%s' "$1" >"$home/config/ru.vantorelie.app/selection_hints"
  PATH="$scratch/bin:$PATH" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" \
    "$exe" --autostart >>"$out/program.stdout" 2>>"$out/program.log" &
  program_pid=$!
  session_pids+=($program_pid)
  starts=$((starts + 1))
  wait_for 300 sh -c "[ \$(grep -c 'desktop: X11 display' '$out/program.log') -ge $starts ]" ||
    fail "the program did not install the X11 desktop"
  grep 'desktop: X11 display' "$out/program.log" | tail -n 1 | grep -q 'UI Automation: AT-SPI$' ||
    fail "the program does not read the accessibility bus: $(grep 'UI Automation' "$out/program.log" | tail -n 1)"
  # The set-up ends with the tray, after the shortcuts: on this display without a notification
  # area the tray says so on the error stream. A summon before the pages have loaded waits for them.
  wait_for 300 sh -c "[ \$(grep -c 'нет области уведомлений' '$out/program.log') -ge $starts ]" ||
    fail "the program did not finish its set-up"
  grep -q 'не удалось зарегистрировать' "$out/program.log" && fail "a shortcut was not registered"
}
stop_program() {
  kill "$program_pid" 2>/dev/null
  wait_for 100 sh -c "! kill -0 $program_pid" || kill -9 "$program_pid" 2>/dev/null
  wait "$program_pid" 2>/dev/null
  forget_pid "$program_pid"
}
# Forgets a process that has ended, so that the clean-up never signals a number reused since.
forget_pid() {
  local kept=() p
  for p in "${session_pids[@]}"; do [ "$p" = "$1" ] || kept+=("$p"); done
  session_pids=("${kept[@]}")
}
start_tree_program 0

# The pop-up: the program's visible window between 200 and 500 pixels wide (not the 128-pixel
# hint button, which carries the same title).
popup_window() {
  local window width
  for window in $(xdotool search --onlyvisible --name '^Vuvodidizo$' 2>/dev/null); do
    width=$(xdotool getwindowgeometry "$window" 2>/dev/null | sed -n 's/^ *Geometry: \([0-9]*\)x.*/\1/p')
    [ -n "$width" ] && [ "$width" -lt 500 ] && [ "$width" -gt 200 ] && { echo "$window"; return 0; }
  done
}
dismiss_popup() {
  local popup
  popup=$(popup_window)
  [ -n "$popup" ] || return 0
  xdotool windowactivate --sync "$popup" key --clearmodifiers Escape >/dev/null 2>&1
  wait_for 100 popup_gone
}
chats=0
# Starts the test chat with the given options and waits until the field named by --focus (the
# entry by default) holds the keyboard focus in the window in front; sets chat_pid, chat_window
# and chat_log.
open_chat() {
  local focus=entry i
  for ((i = 1; i <= $#; i++)); do [ "${!i}" = --focus ] && { i=$((i + 1)); focus=${!i}; }; done
  chats=$((chats + 1))
  chat_log="$out/testchat-$chats.log"
  "$chat" --conversation "$scratch/conversation.txt" --entry-file "$scratch/entry.txt" --title "Анна" "$@" \
    >"$chat_log" 2>&1 &
  chat_pid=$!
  session_pids+=($chat_pid)
  wait_for 200 xdotool search --onlyvisible --pid "$chat_pid" || fail "the test chat window did not appear"
  chat_window=$(xdotool search --onlyvisible --pid "$chat_pid" | head -n 1)
  for _ in $(seq 20); do
    xdotool windowactivate --sync "$chat_window" >/dev/null 2>&1
    wait_for 5 sh -c "[ \"\$(xdotool getactivewindow)\" = $chat_window ]" && break
  done
  [ "$(xdotool getactivewindow)" = "$chat_window" ] || fail "the chat window is not in front"
  wait_for 200 grep -qx "focused $focus" "$chat_log" || fail "the chat's $focus did not take the focus"
}
end_chat() {
  kill "$chat_pid" 2>/dev/null
  wait "$chat_pid" 2>/dev/null
  forget_pid "$chat_pid"
}

# ---- 1. the chat read from the tree, the checked paste -------------------------------------------
cat >"$scratch/conversation.txt" <<'CHAT'
them: Привет! Как продвигается отчёт?
me: Почти готов, осталось добавить графики.
them: Отлично. Успеешь прислать его завтра утром?
CHAT
open_chat
shot "chat"
requests_before=$(suggest_requests)
ocr_before=$(ocr_runs)
pressed=$(now_ms)
summon
wait_for 300 popup_shown || fail "no pop-up within 30 s of the hotkey"
popup_at=$(now_ms)
wait_for 200 requests_over "$requests_before" || fail "the pop-up did not ask the service"
requests=$(suggest_requests "$out/suggest-request-tree.json")
[ "$((requests - requests_before))" = 1 ] || fail "the pop-up asked the service $((requests - requests_before)) times"
[ "$(ocr_runs)" = "$ocr_before" ] || fail "the OCR engine ran for a chat whose tree is readable"
node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).body ?? {};
  const want = [["them", "Привет! Как продвигается отчёт?"], ["me", "Почти готов, осталось добавить графики."],
                ["them", "Отлично. Успеешь прислать его завтра утром?"]];
  const got = (r.context ?? []).map((m) => [m.role, m.text]);
  if (JSON.stringify(got) !== JSON.stringify(want)) { console.error("messages:", JSON.stringify(got)); process.exit(1); }
' "$out/suggest-request-tree.json" || fail "the request did not carry the chat's messages as the tree has them (see $out/suggest-request-tree.json)"
popup=$(popup_window)
xdotool windowactivate --sync "$popup" >/dev/null 2>&1
# Alt+1 before the streamed variants are on the page picks nothing and leaves the pop-up up: it
# is given again then. A pick that was taken hides the pop-up for the paste and is never repeated,
# so that a failed paste (the pop-up back with its error) is seen as such.
picked=$(now_ms)
taken=0
for _ in $(seq 6); do
  xdotool key --clearmodifiers alt+1
  wait_for 50 popup_gone && { taken=1; break; }
done
[ "$taken" = 1 ] || fail "Alt+1 was not taken by the pop-up"
wait_for 200 sh -c "[ -s '$scratch/entry.txt' ]" || fail "the chat's entry stayed empty after the pick"
pasted=$(now_ms)
entry=$(cat "$scratch/entry.txt")
shot "pasted"
[ -n "$entry" ] && grep -qF -- "'$entry'" tools/standin/server.mjs ||
  fail "the entry holds \"$entry\", which is no variant of the stand-in"
wait_for 100 clipboard_is_back || fail "the clipboard is not back as it was: $(xclip -o -selection clipboard -t TARGETS 2>&1 | tr '\n' ' ')"
echo "ok: summoned on the tree road ($((popup_at - pressed)) ms to the pop-up, no OCR), \"$entry\" pasted after the field checks ($((pasted - picked)) ms), clipboard back"
end_chat

# ---- 2. a protected field: the notice, nothing read, no request ------------------------------------
open_chat --password "секрет-пароль" --focus password
requests_before=$(suggest_requests)
ocr_before=$(ocr_runs)
summon
wait_for 300 popup_shown || fail "no notice within 30 s of the hotkey in a password field"
# The notice is the summon's last step: no request can follow it. Two seconds more only make sure
# that none is on its way; a late one would show here, never make the case fail by speed.
sleep 2
shot "protected-notice"
[ "$(suggest_requests)" = "$requests_before" ] || fail "a summon in a password field asked the service"
[ "$(ocr_runs)" = "$ocr_before" ] || fail "a summon in a password field ran the OCR engine"
dismiss_popup || fail "the protected-field notice does not close"
echo "ok: a focused password entry gives the notice, no request, no OCR"
end_chat

# ---- 4. a chat that stops answering on the bus: the screen road, nothing hangs ----------------------
# The program's own limits: every call to the accessibility bus ends after 300 ms without an
# answer, and the summon makes fewer than 20 such calls before it gives up on the tree (each read
# stops at its first unanswered call); the screen road's OCR engine is stopped after 5 s. That is
# under 11 s; with a factor of 4 for a loaded machine, the pop-up must be up within 45 s.
hung_limit_ms=45000
open_chat
kill -USR1 "$chat_pid"
wait_for 100 grep -qx hanging "$chat_log" || fail "the test chat did not stop answering"
requests_before=$(suggest_requests)
ocr_before=$(ocr_runs)
pressed=$(now_ms)
summon
wait_for $((hung_limit_ms / 100)) popup_shown || fail "no pop-up within $((hung_limit_ms / 1000)) s of the hotkey over a hung chat"
hung_popup_at=$(now_ms)
wait_for 200 requests_over "$requests_before" || fail "the pop-up over a hung chat did not ask the service"
suggest_requests "$out/suggest-request-hung.json" >/dev/null
shot "hung-popup"
[ "$(ocr_runs)" -gt "$ocr_before" ] || fail "the summon over a hung chat did not take the screen road"
grep -q 'Успеешь прислать' "$out/suggest-request-hung.json" ||
  fail "the request over a hung chat did not carry the chat as the OCR engine read it"
dismiss_popup || fail "the pop-up over a hung chat does not close"
echo "ok: a hung chat is read on the screen road ($((hung_popup_at - pressed)) ms to the pop-up, limit $hung_limit_ms ms)"
end_chat

# ---- figures (bench/atspi-road.sh): not a test, nothing here can fail on time ----------------------
# Taken with the hint button off, as the program starts by default.
if [ "${VUVO_ATSPI_BENCH:-0}" = 1 ]; then
  # Polls as fast as the window list can be read, so that the figure is not rounded to a tenth.
  popup_ms() {
    local start=$1
    for _ in $(seq 2000); do popup_shown && { echo $(($(now_ms) - start)); return 0; }; done
    echo "none"
  }
  open_chat
  times=()
  for _ in $(seq 20); do
    dismiss_popup
    sleep 0.5
    pressed=$(now_ms)
    summon
    times+=("$(popup_ms "$pressed")")
    sleep 1
  done
  dismiss_popup
  end_chat
  # A long conversation: 200 messages, read on every summon; the program's own capture time
  # reaches the service with its events.
  for i in $(seq 100); do
    echo "them: Сообщение номер $i: как дела с задачей, всё ли готово к сроку?"
    echo "me: Ответ номер $i: почти готово, осталось немного."
  done >"$scratch/conversation.txt"
  open_chat
  for _ in $(seq 5); do
    dismiss_popup
    sleep 0.5
    summon
    wait_for 100 popup_shown
    sleep 1
  done
  dismiss_popup
  sleep 3
  curl -fsS -m 5 "$service/__stand-in/requests?path=/v1/events" | node -e '
    let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
      const all = JSON.parse(s).flatMap((r) => r.body?.events ?? [])
        .filter((e) => e.name === "context_captured" && e.props?.host_app === process.argv[1]);
      console.log(all.slice(-5).map((e) => `${e.props.ms}(${e.props.source},${e.props.messages})`).join(" "));
    });' "$chat_name" >"$scratch/long-capture"
  end_chat
  median() { printf '%s\n' "$@" | grep -v none | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  {
    echo "hotkey -> pop-up shown, tree road, 20 runs: median $(median "${times[@]}") ms (all: ${times[*]})"
    echo "summon capture of a 200-message chat (ms, road, messages sent), last 5: $(cat "$scratch/long-capture")"
  } | tee "$out/figures.txt"
fi

# ---- 3. a selection in a text view: the hint button, then the pop-up to improve it ------------------
# The program again, now with the hint button switched on.
stop_program
start_tree_program 1
notes="Вчера мы обсудили план, завтра пришлю итоговую версию отчёта."
open_chat --notes "$notes" --notes-selection 0 26 --focus notes
# The button comes up beside the pointer, which rests on the selection.
eval "$(xdotool getwindowgeometry --shell "$chat_window")"
xdotool mousemove $((X + 420)) $((Y + 300))
hint_window() {
  local window
  for window in $(xdotool search --onlyvisible --name '.*' 2>/dev/null); do
    xdotool getwindowgeometry "$window" 2>/dev/null | grep -q 'Geometry: 128x44' && { echo "$window"; return 0; }
  done
  return 1
}
wait_for 300 hint_window || fail "no hint button within 30 s of the selection"
shot "hint-button"
requests_before=$(suggest_requests)
# The button's page may still be loading in a program that has just started: a click it did not
# take leaves the button up and no pop-up, and is given again.
for _ in $(seq 6); do
  hint=$(hint_window) || break
  eval "$(xdotool getwindowgeometry --shell "$hint")"
  xdotool mousemove $((X + 64)) $((Y + 22)) click 1
  wait_for 50 popup_shown && break
done
wait_for 100 popup_shown || fail "no pop-up after the hint button's click"
wait_for 200 requests_over "$requests_before" || fail "the pop-up did not ask the service for the selection"
suggest_requests "$out/suggest-request-hint.json" >/dev/null
shot "hint-popup"
node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).body ?? {};
  // To improve: the selection is the draft, with the instruction to improve it and no conversation.
  const improve = (r.custom_tone ?? "").startsWith("Улучши") && (r.context ?? []).length === 0;
  if (!improve || r.draft !== process.argv[2]) { console.error("draft", r.draft, "tone", r.custom_tone); process.exit(1); }
' "$out/suggest-request-hint.json" "${notes:0:26}" ||
  fail "the hint's pop-up did not ask to improve the selection (see $out/suggest-request-hint.json)"
dismiss_popup
echo "ok: a selection in a text view gives the hint button, and its pop-up improves the selection"
end_chat
