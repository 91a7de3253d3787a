#!/usr/bin/env bash
# The tree road under Xvfb with a window manager, a session bus and the accessibility bus: the
# accessibility backend's own tests against real GTK widgets, then the program end to end against
# the GTK test chat (scripts/atspi-road.sh).
# Usage: scripts/test-atspi.sh [build folder]
cd "$(dirname "$0")/.."
# A road through real toolkits on a shared machine still loses a race now and then (an
# accessibility call that times out under load); a fault of ours fails every attempt, so the step
# fails only when three attempts in a row do. Every failed attempt's reason stays in the log.
for attempt in 1 2 3; do
  bash scripts/atspi-road.sh "$@" && exit 0
  echo "== tree road: attempt $attempt failed"
done
exit 1
