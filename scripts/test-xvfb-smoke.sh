#!/usr/bin/env bash
# Starts the GTK shell under a virtual X server and checks windows, pages, policy, command bridge,
# events, shortcuts, tray, clipboard and single instance. Screenshots go to <build>/smoke/.
# Usage: scripts/test-xvfb-smoke.sh [build folder]   (needs a build with -DVUVO_GTK=ON)
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build}")
smoke="$build_dir/tools/gtk_smoke/gtk_smoke"
if [ ! -x "$smoke" ]; then
  if grep -q '^VUVO_GTK:BOOL=ON' "$build_dir/CMakeCache.txt" 2>/dev/null; then
    ninja -C "$build_dir" gtk_smoke || { echo "FAIL gtk smoke: build"; exit 1; }
  else
    echo "SKIP gtk smoke: $build_dir was configured without VUVO_GTK"
    exit 0
  fi
fi

# A private home for this run: web storage, runtime folder (socket, tray icon) and settings.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/runtime" && chmod 700 "$scratch/runtime"
out="$build_dir/smoke"
rm -rf "$out" && mkdir -p "$out"

# The loopback stand-in plays the service for the pop-up's variants; its address goes to the smoke.
node --input-type=module -e "import { startStandIn } from './tools/standin/server.mjs';
  const s = await startStandIn(0); console.log(s.url);" > "$scratch/standin.url" 2> "$scratch/standin.log" &
standin=$!
trap 'kill "$standin" 2>/dev/null; rm -rf "$scratch"' EXIT
for _ in $(seq 100); do [ -s "$scratch/standin.url" ] && break; sleep 0.1; done
service=$(head -n 1 "$scratch/standin.url")
[ -n "$service" ] || { echo "FAIL gtk smoke: the stand-in did not start"; cat "$scratch/standin.log"; exit 1; }

# The program bounds itself too; this bound also covers a server that never starts.
HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" \
XDG_RUNTIME_DIR="$scratch/runtime" NO_AT_BRIDGE=1 VUVO_SMOKE_SERVICE="$service" \
  timeout --kill-after=10 180 \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$smoke" "$out" 2> "$out/stderr.log"
code=$?
if [ $code -ne 0 ]; then
  echo "---- stderr of the smoke run (last 40 lines)"
  tail -n 40 "$out/stderr.log"
  [ $code -eq 124 ] && echo "FAIL gtk smoke: timed out"
  exit 1
fi
# A blocked navigation is logged by its address only: its query may carry a token.
if grep -q 'smoke-secret' "$out/stderr.log"; then
  echo "FAIL gtk smoke: a blocked navigation was logged with its query"
  exit 1
fi
echo "screenshots: $out/*.png"
