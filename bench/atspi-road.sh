#!/usr/bin/env bash
# Figures of the tree road on a real X display (not a test): hotkey to pop-up over 20 summons of
# the test chat, and the program's capture time over a 200-message chat, printed and written to
# <build>/atspi-road/figures.txt. Runs the tree road's end-to-end script with its figures on.
# Usage: bench/atspi-road.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
VUVO_ATSPI_BENCH=1 exec scripts/atspi-road.sh "${1:-build}"
