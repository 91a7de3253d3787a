#!/usr/bin/env bash
# The tree road under Xvfb with a window manager, a session bus and the accessibility bus: the
# accessibility backend's own tests against real GTK widgets, then the program end to end against
# the GTK test chat (scripts/atspi-road.sh).
# Usage: scripts/test-atspi.sh [build folder]
cd "$(dirname "$0")/.."
. scripts/lib/attempts.sh
three_attempts "tree road" bash scripts/atspi-road.sh "$@"
