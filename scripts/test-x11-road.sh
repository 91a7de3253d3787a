#!/usr/bin/env bash
# The screen road on a real X display: under Xvfb with a window manager (openbox), first the X11
# desktop's own tests, then the program against the test chat program: the summon hotkey pressed
# through XTest, the chat window captured and read by the OCR engine, variants streamed from the
# loopback stand-in into the pop-up, the first one picked from the keyboard, and the chat's entry
# holding it while the user's clipboard (a text and an image) is back as it was. A screenshot of
# every step and the timings go to <build>/x11-road/.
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
echo "screenshots: $out/*.png"
