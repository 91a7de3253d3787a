#!/usr/bin/env bash
# The screen road on a real X display: under Xvfb with a window manager (openbox), first the X11
# desktop's own tests, then the program against the test chat program: the summon hotkey pressed
# through XTest, the chat window captured and read by the OCR engine, variants streamed from the
# loopback stand-in into the pop-up, the first one picked from the keyboard, and the chat's entry
# holding it while the user's clipboard (a text and an image) is back as it was. A screenshot of
# every step and the timings go to <build>/x11-road/. Then the README's run command from a plain X
# session (no session bus), and the program on a desktop without an automation tree.
# Usage: scripts/test-x11-road.sh [build folder]   (needs a build with -DVUVO_GTK=ON)
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build}")
exe="$build_dir/app/Vantorelie"
chat="$build_dir/tools/testchat/testchat"
unit="$build_dir/platform/desktop/x11/desktop_x11_tests"
if [ ! -x "$chat" ] || [ ! -x "$unit" ]; then
  if grep -q '^VUVO_GTK:BOOL=ON' "$build_dir/CMakeCache.txt" 2>/dev/null; then
    ninja -C "$build_dir" Vantorelie testchat desktop_x11_tests || { echo "FAIL x11 road: build"; exit 1; }
  else
    echo "SKIP x11 road: $build_dir was configured without VUVO_GTK"
    exit 0
  fi
fi
for tool in Xvfb openbox xdotool xclip scrot tesseract node curl; do
  command -v "$tool" >/dev/null || { echo "FAIL x11 road: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done

out="$build_dir/x11-road"
rm -rf "$out" && mkdir -p "$out"
. scripts/lib/x11-session.sh
scratch=$session_scratch
trap session_cleanup EXIT
fail() {
  echo "FAIL x11 road: $*"
  shot "failed"
  [ -f "$out/program.log" ] && { echo "---- program's error stream (last 30 lines)"; tail -n 30 "$out/program.log"; }
  exit 1
}
step=0
shot() {
  step=$((step + 1))
  [ -n "${DISPLAY:-}" ] && scrot -o "$out/$(printf '%02d' "$step")-$1.png" 2>/dev/null
}

# ---- the X server and the window manager ---------------------------------------------------------
start_display

# ---- the X11 desktop's own tests, with the window manager there -----------------------------------
if ! VUVO_X11_DESKTOP_TESTS=1 "$unit" >"$out/desktop_x11_tests.log" 2>&1; then
  tail -n 40 "$out/desktop_x11_tests.log"
  fail "the X11 desktop's tests"
fi
grep -q 'SKIPPED' "$out/desktop_x11_tests.log" && fail "an X11 desktop test skipped under Xvfb: $(grep SKIPPED "$out/desktop_x11_tests.log" | head -n 1)"
echo "ok: X11 desktop tests ($(grep -c '^\[       OK' "$out/desktop_x11_tests.log") under Xvfb with openbox)"

# ---- the stand-in service on the address the pages were built with --------------------------------
start_standin "$build_dir"

# ---- the test chat with a Russian conversation ----------------------------------------------------
start_chat "$chat" "$scratch/entry.txt"

# ---- the user's clipboard: a text and an image, from another program ------------------------------
clip_text="Текст пользователя в буфере"
# A 2 × 2 PNG written byte for byte.
printf '\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x02\x00\x00\x00\x02\x08\x02\x00\x00\x00\xfd\xd4\x9as\x00\x00\x00\x16IDATx\x9cc\xf8\xcf\xc0\xf0\x1f\x84\x19`\x0c\x00=\xf3\x05\xfb\x9c\x1e\xa6\xd9\x00\x00\x00\x00IEND\xaeB`\x82' >"$scratch/clip.png"
"$chat" --offer-clipboard "$clip_text" "$scratch/clip.png" >"$scratch/offer.log" 2>&1 &
session_pids+=($!)
wait_for 50 grep -q offering "$scratch/offer.log" || fail "the clipboard helper did not take the clipboard"
clipboard_is_back() {
  [ "$(xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null)" = "$clip_text" ] &&
    xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -qx 'image/png' &&
    xclip -o -selection clipboard -t image/png 2>/dev/null | cmp -s - "$scratch/clip.png"
}
clipboard_is_back || fail "the clipboard helper's content cannot be read back"

# ---- the program ----------------------------------------------------------------------------------
start_program "$exe"
grep -q 'UI Automation: ' "$out/program.log" || fail "the program did not report its automation"
# Its web processes load the pages and settle; memory is measured after that.
sleep 8
grep -q 'не удалось зарегистрировать' "$out/program.log" && fail "a shortcut was not registered"

pss_idle=$(pss_total)
web_processes=0
for pid in $(program_tree); do
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = WebKitWebProces ] && web_processes=$((web_processes + 1))
done

xdotool windowactivate --sync "$chat_window" || fail "the chat window could not be activated"
wait_for 30 sh -c "[ \"\$(xdotool getactivewindow)\" = $chat_window ]" || fail "the chat window is not in front"
shot "chat"

# ---- summon: the hotkey through XTest -------------------------------------------------------------
# The number of suggest requests so far and the time of the last; with a file, the last request.
suggest_requests() {
  curl -fsS -m 2 "$service/__stand-in/requests?path=/v1/suggest" | node -e '
    let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
      const all = JSON.parse(s); console.log(all.length ? `${all.length} ${all[all.length - 1].at}` : "0 0");
      if (process.argv[1]) require("fs").writeFileSync(process.argv[1], JSON.stringify(all[all.length - 1] ?? {}, null, 1));
    });' "${1:-}"
}
read -r requests_before _ < <(suggest_requests)
pressed=$(now_ms)
summon
wait_for 200 popup_shown || fail "no pop-up within 20 s of the hotkey"
popup_at=$(now_ms)
read -r requests request_at < <(suggest_requests "$out/suggest-request.json")
[ "$((requests - requests_before))" = 1 ] || fail "the pop-up asked the service $((requests - requests_before)) times"
grep -q 'Успеешь прислать его завтра' "$out/suggest-request.json" ||
  fail "the request did not carry the chat as the OCR engine read it (see $out/suggest-request.json)"
# Streamed variants: the pop-up's page holds them once the stream is done; give it that moment.
sleep 1.5
variants_at=$(now_ms)
shot "popup-variants"

# ---- pick the first variant from the keyboard, then the paste ---------------------------------------
popup=$(popup_window)
xdotool windowactivate --sync "$popup" >/dev/null 2>&1
picked=$(now_ms)
xdotool key --clearmodifiers alt+1
wait_for 150 sh -c "[ -s '$scratch/entry.txt' ]" || fail "the chat's entry stayed empty after the pick"
pasted=$(now_ms)
entry=$(cat "$scratch/entry.txt")
shot "pasted"
# The stand-in's variants are fixed texts of its source.
[ -n "$entry" ] && grep -qF -- "'$entry'" tools/standin/server.mjs ||
  fail "the entry holds \"$entry\", which is no variant of the stand-in"
wait_for 50 clipboard_is_back || fail "the clipboard is not back as it was: $(xclip -o -selection clipboard -t TARGETS 2>&1 | tr '\n' ' ')"
shot "clipboard-back"
echo "ok: summoned, read by OCR, variants shown, \"$entry\" pasted into the chat, clipboard (text and image) back"

# ---- ten more summons, then memory ---------------------------------------------------------------
for i in $(seq 10); do
  summon
  wait_for 100 popup_shown || fail "no pop-up at summon $((i + 1))"
  sleep 0.5
  xdotool key --clearmodifiers Escape
  wait_for 50 popup_gone || xdotool windowactivate --sync "$(popup_window)" key Escape
  sleep 0.3
done
shot "after-ten-summons"
pss_after=$(pss_total)

{
  echo "hotkey -> pop-up shown:            $((popup_at - pressed)) ms"
  echo "  of which capture + OCR (to the service request): $((request_at - pressed)) ms"
  echo "hotkey -> variants streamed:       $((variants_at - pressed)) ms (includes a fixed 1.5 s wait)"
  echo "pick -> text in the chat's entry:  $((pasted - picked)) ms"
  echo "web processes of the program's views: $web_processes"
  echo "PSS, program and its web processes, idle:              $((pss_idle / 1024)) MB"
  echo "PSS, program and its web processes, after 11 summons:  $((pss_after / 1024)) MB"
} | tee "$out/timings.txt"

# ---- the README's run command from a plain X session (no session bus) ----------------------------
# It must find the GTK build from the build's own record, start a session bus for the program
# (the tray and the accessibility bus are reached over it) and get a desktop with an automation
# tree, so that the inline runtime keeps running. The first program ends first: both would own
# the same hotkeys.
kill "$program_pid" 2>/dev/null
wait_for 100 sh -c "! kill -0 $program_pid" || fail "the program did not end when asked"
run_home="$scratch/run-home"
mkdir -p "$run_home/config/ru.vantorelie.app" "$run_home/runtime" && chmod 700 "$run_home/runtime"
printf 'true' >"$run_home/config/ru.vantorelie.app/onboarded"
env -u DBUS_SESSION_BUS_ADDRESS VUVO_BUILD_DIR="$build_dir" HOME="$run_home" XDG_CONFIG_HOME="$run_home/config" \
  XDG_DATA_HOME="$run_home/data" XDG_CACHE_HOME="$run_home/cache" XDG_RUNTIME_DIR="$run_home/runtime" \
  setsid bash scripts/run.sh --autostart >"$out/run-command.log" 2>&1 &
run_pid=$!
session_pids+=("$run_pid")
runtime_file="$run_home/config/ru.vantorelie.app/inline-runtime.json"
wait_for 600 grep -q 'UI Automation: ' "$out/run-command.log" ||
  { tail -n 20 "$out/run-command.log"; fail "the run command did not start the program"; }
grep -q "running $exe on display $DISPLAY" "$out/run-command.log" ||
  fail "the run command did not run the GTK build on the display: $(grep '^==' "$out/run-command.log" | tail -n 3)"
grep -q 'no session bus: starting one for the program' "$out/run-command.log" ||
  fail "the run command did not start a session bus for the program"
grep -q 'UI Automation: AT-SPI' "$out/run-command.log" ||
  fail "the program run by the run command has no automation tree: $(grep 'UI Automation' "$out/run-command.log")"
wait_for 100 grep -q '"available":true' "$runtime_file" ||
  fail "the inline runtime is not available on this desktop: $(cat "$runtime_file" 2>&1)"
echo "ok: the run command ran the GTK build with a session bus of its own; AT-SPI and inline suggestions available"
kill -- -"$run_pid" 2>/dev/null
wait_for 100 sh -c "! kill -0 $run_pid" || kill -KILL -- -"$run_pid" 2>/dev/null

# ---- a desktop without an automation tree: the inline runtime says so and ends -------------------
bare_home="$scratch/bare-home"
mkdir -p "$bare_home/config/ru.vantorelie.app" "$bare_home/runtime" && chmod 700 "$bare_home/runtime"
printf 'true' >"$bare_home/config/ru.vantorelie.app/onboarded"
# A session bus that is not there: no accessibility bus either.
DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus" HOME="$bare_home" XDG_CONFIG_HOME="$bare_home/config" \
  XDG_DATA_HOME="$bare_home/data" XDG_CACHE_HOME="$bare_home/cache" XDG_RUNTIME_DIR="$bare_home/runtime" \
  NO_AT_BRIDGE=1 "$exe" --autostart >/dev/null 2>"$out/bare-program.log" &
bare_pid=$!
session_pids+=("$bare_pid")
settings="$bare_home/config/ru.vantorelie.app"
wait_for 150 grep -q '"available":false,"started":true' "$settings/inline-runtime.json" ||
  fail "without an automation tree the inline runtime did not end as unavailable: $(cat "$settings/inline-runtime.json" 2>&1)"
grep -q 'UI Automation: not available: ' "$out/bare-program.log" || fail "the program did not say why it has no automation tree"
grep -q 'Автоподсказки недоступны на этом рабочем столе' "$settings/inline-status.json" ||
  fail "the inline status does not say that suggestions are unavailable here: $(cat "$settings/inline-status.json" 2>&1)"
# Ended, not spinning: its thread is gone.
wait_for 50 sh -c "! grep -qx 'windows-inline' /proc/$bare_pid/task/*/comm" || fail "the inline runtime's thread still runs"
echo "ok: without an automation tree the inline runtime ended at once and says why"
kill "$bare_pid" 2>/dev/null
echo "screenshots: $out/*.png"
