#!/usr/bin/env bash
# Inline suggestions end to end on a real X display (scripts/inline-road.sh without its figures):
# the ghost at the caret, Tab, a letter, Escape, Right, a password entry, typing while inline is
# on and Ctrl+Alt+X, against the GTK test chat and the loopback stand-in.
# Usage: scripts/test-inline.sh [build folder]
cd "$(dirname "$0")/.."
. scripts/lib/attempts.sh
three_attempts "inline road" bash scripts/inline-road.sh "${1:-build}"
