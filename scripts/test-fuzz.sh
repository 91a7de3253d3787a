#!/usr/bin/env bash
# Every fuzz target for 20 s (at most 4 at once), from the seeds in the repository, so that a
# regression in a parser of outside input is caught. Builds into <build folder>-fuzz.
# Usage: scripts/test-fuzz.sh [build folder]; scripts/fuzz.sh runs them longer.
cd "$(dirname "$0")/.."
exec scripts/fuzz.sh -t 20 -b "$(realpath -m "${1:-build}")-fuzz"
