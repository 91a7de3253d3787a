#!/usr/bin/env bash
# The accessibility backend's own tests against real GTK widgets, under Xvfb with a window manager,
# a session bus and the accessibility bus (the first part of scripts/atspi-road.sh, which then
# drives the program on the tree road and is run by hand).
# Usage: scripts/test-atspi.sh [build folder]
cd "$(dirname "$0")/.."
VUVO_ATSPI_UNIT_ONLY=1 exec bash scripts/atspi-road.sh "$@"
