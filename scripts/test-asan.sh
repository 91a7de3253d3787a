#!/usr/bin/env bash
# Every native test under AddressSanitizer + UndefinedBehaviorSanitizer (leaks included), built
# in <build folder>-asan. Usage: scripts/test-asan.sh [build folder]
cd "$(dirname "$0")/.."
exec scripts/sanitize.sh address "$(realpath -m "${1:-build}")-asan"
