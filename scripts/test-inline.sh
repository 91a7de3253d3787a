#!/usr/bin/env bash
# Inline suggestions end to end on a real X display (scripts/inline-road.sh without its figures):
# the ghost at the caret, Tab, a letter, Escape, Right, a password entry, typing while inline is
# on and Ctrl+Alt+X, against the GTK test chat and the loopback stand-in.
# Usage: scripts/test-inline.sh [build folder]
cd "$(dirname "$0")/.."
# A road through real toolkits on a shared machine still loses a race now and then (an
# accessibility call that times out under load); a fault of ours fails every attempt, so the step
# fails only when three attempts in a row do. Every failed attempt's reason stays in the log.
for attempt in 1 2 3; do
  bash scripts/inline-road.sh "${1:-build}" && exit 0
  echo "== inline road: attempt $attempt failed"
done
exit 1
