#!/usr/bin/env bash
# Builds the native tests with a sanitizer into a build folder of their own and runs them.
#   scripts/sanitize.sh address <build folder> [ctest arguments...]   ASan + UBSan
#   scripts/sanitize.sh thread  <build folder> [ctest arguments...]   TSan
# VUVO_JOBS bounds the parallel compiles and tests (all cores by default).
set -uo pipefail
cd "$(dirname "$0")/.."
sanitizer=$1
build_dir=$2
shift 2
jobs=${VUVO_JOBS:-$(nproc)}

if [ ! -f "$build_dir/build.ninja" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # Warnings are checked by the plain build (sanitizers change what GCC sees); the benchmarks
  # are not tests.
  cmake -S . -B "$build_dir" -G Ninja -DVUVO_SANITIZE="$sanitizer" -DVUVO_WERROR=OFF -DVUVO_BENCH=OFF "${launcher[@]}" >/dev/null ||
    { echo "FAIL $sanitizer sanitizer: configure"; exit 1; }
fi
cmake --build "$build_dir" --parallel "$jobs" || { echo "FAIL $sanitizer sanitizer: build"; exit 1; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(pwd)/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 300 "$@"
