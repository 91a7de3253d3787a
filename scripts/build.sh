#!/usr/bin/env bash
# Configures and builds the native core (and, through CMake, the pages) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VUVO_BUILD_DIR:-build}
# Settings given here (-DNAME=value) reach an existing build folder too.
if [ ! -f "$build_dir/build.ninja" ] || (($#)); then
  cmake -S . -B "$build_dir" -G Ninja "$@"
fi
cmake --build "$build_dir" --parallel "$(nproc)"
