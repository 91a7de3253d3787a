#!/usr/bin/env bash
# Installs what is missing, builds, starts the loopback stand-in of the service when it is
# there, and runs the program: on the user's X display, else under Xvfb, else headless.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VUVO_BUILD_DIR:-build}

scripts/install-deps.sh
scripts/build.sh
exe="$build_dir/app/Vantorelie"

# The loopback stand-ins of the service, one per route on the address the pages were built with
# (the build settings VUVO_SERVICE_URL and VUVO_MIRROR_URL, http://127.0.0.1:18765 and :18766
# unless changed). A release build points at the real service and starts nothing here.
standin_pids=()
cleanup() { for pid in "${standin_pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
start_standin() {
  local service_url=$1 port log pid
  port=$(printf '%s' "$service_url" | sed -n 's|^http://127\.0\.0\.1:\([0-9][0-9]*\)/\{0,1\}$|\1|p')
  [ -n "$port" ] && [ -f tools/standin/server.mjs ] && command -v node >/dev/null 2>&1 || return 0
  if curl -fsS -m 2 "$service_url/health" >/dev/null 2>&1; then
    echo "== the stand-in service already answers at $service_url"
    return 0
  fi
  log="$build_dir/standin-$port.log"
  node tools/standin/server.mjs --port "$port" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 1 50); do
    grep -q '^listening' "$log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if grep -q '^listening' "$log" 2>/dev/null; then
    standin_pids+=("$pid")
    echo "== stand-in service at $service_url (log: $log)"
  else
    kill "$pid" 2>/dev/null || true
    echo "== the stand-in service did not start at $service_url (see $log); running without it"
  fi
}
for file in service_url.txt mirror_url.txt; do
  url=$(cat "$build_dir/config/$file" 2>/dev/null || true)
  [ -z "$url" ] || start_standin "$url"
done

# The shell the build gave the program, as CMake wrote it at configure time.
shell=$(cat "$build_dir/program-shell.txt" 2>/dev/null || true)
case "$shell" in
  gtk) gtk_build=1 ;;
  headless) gtk_build=0 ;;
  *) echo "== $build_dir/program-shell.txt is missing or unreadable: configure the build again (scripts/build.sh)" >&2
     exit 1 ;;
esac

# The notification-area icon is reached over the session bus; a plain X session may have none,
# so the program gets a bus of its own for this run.
session=()
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && ((gtk_build)); then
  if command -v dbus-run-session >/dev/null 2>&1; then
    echo "== no session bus: starting one for the program (dbus-run-session)"
    session=(dbus-run-session --)
  else
    echo "== no session bus and no dbus-run-session: the icon in the notification area will be missing"
  fi
fi

# This build's desktop entry: the application menu item, its icon and the handler of
# "vantorelie:" links, in the user's own folders only ($XDG_DATA_HOME, $XDG_CONFIG_HOME).
# Refreshed on every run, so the links always reach the build that runs last.
# `build/app/Vantorelie --remove-desktop-entry` takes it away again.
if ((gtk_build)); then
  "$exe" --install-desktop-entry || echo "== the desktop entry could not be installed; links will not reach the program"
fi
if ((gtk_build)) && [ -n "${DISPLAY:-}" ]; then
  echo "== running $exe on display $DISPLAY"
  "${session[@]}" "$exe" "$@"
elif ((gtk_build)) && command -v xvfb-run >/dev/null 2>&1; then
  echo "== no DISPLAY: running $exe under a virtual X server (xvfb-run -a)"
  "${session[@]}" xvfb-run -a "$exe" "$@"
elif ((gtk_build)); then
  echo "== no DISPLAY and no xvfb-run: $exe has nowhere to show its windows"
  "${session[@]}" "$exe" "$@"
else
  echo "== running $exe headless (no GTK shell in this build): nothing is shown; Ctrl+C ends it"
  "$exe" "$@"
fi
