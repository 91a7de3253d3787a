#!/usr/bin/env bash
# Every native test under ThreadSanitizer, built in <build folder>-tsan.
# Usage: scripts/test-tsan.sh [build folder]
#
# All of them rather than a list of the threaded suites: most flows hand work to another thread
# somewhere (workers, the loop, the simulated desktop), a list misses the suites that start doing
# so later, and the rest cost only seconds.
cd "$(dirname "$0")/.."
exec scripts/sanitize.sh thread "$(realpath -m "${1:-build}")-tsan"
