#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, clang with ASan + UBSan) into their own build folder and
# runs each for a fixed time, at most 4 at once, from the seeds in fuzz/corpus/<name>/ plus what
# earlier runs in the same build folder found. Crashing inputs land in <build>/crashes/<name>/.
#
#   scripts/fuzz.sh [-t seconds per target | -n executions per target] [-j parallel runs]
#                   [-b build folder] [target...]
#
# CI runs every target for 20 s (scripts/test-fuzz.sh); run it for hours to search further,
# e.g. scripts/fuzz.sh -t 3600. A crash becomes a regression test beside the code it hit.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=20
runs=""
jobs=4
build_dir=build-fuzz
while getopts "t:n:j:b:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    n) runs=$OPTARG ;;
    j) jobs=$OPTARG ;;
    b) build_dir=$OPTARG ;;
    *) echo "usage: $0 [-t seconds | -n executions] [-j parallel runs] [-b build folder] [target...]"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
((jobs > 4)) && jobs=4  # fuzzing never takes more than 4 cores
cxx=${VUVO_FUZZ_CXX:-clang++-16}
cc=${VUVO_FUZZ_CC:-clang-16}
if ! command -v "$cxx" >/dev/null; then
  echo "FAIL fuzz: $cxx is missing (scripts/install-deps.sh installs it)"
  exit 1
fi

if [ ! -f "$build_dir/build.ninja" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DVUVO_FUZZ=ON -DVUVO_TESTS=OFF -DVUVO_GTK=OFF -DVUVO_BENCH=OFF -DVUVO_WERROR=OFF "${launcher[@]}" \
    >/dev/null || { echo "FAIL fuzz: configure"; exit 1; }
fi
cmake --build "$build_dir" --target fuzz_all --parallel "${VUVO_BUILD_JOBS:-$(nproc)}" || { echo "FAIL fuzz: build"; exit 1; }

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/*_fuzz.cc; do
    name=$(basename "$f" _fuzz.cc)
    targets+=("$name")
  done
fi

run_one() {  # run_one <name>: prints one summary line, fails on a finding
  local name=$1
  local exe="$build_dir/fuzz/fuzz_$name" corpus="$build_dir/corpus/$name" crashes="$build_dir/crashes/$name"
  local log="$build_dir/logs/$name.log"
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  local extra=()
  [ -f "fuzz/$name.dict" ] && extra+=(-dict="fuzz/$name.dict")
  [ -f "fuzz/$name.options" ] && mapfile -t -O "${#extra[@]}" extra < <(grep -v '^#' "fuzz/$name.options")
  if [ -n "$runs" ]; then extra+=(-runs="$runs"); else extra+=(-max_total_time="$seconds"); fi
  local start=$SECONDS
  "$exe" "$corpus" "fuzz/corpus/$name" "${extra[@]}" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$crashes/" >"$log" 2>&1
  local code=$?
  local done_runs
  done_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if ((code == 0)); then
    echo "PASS fuzz_$name: ${done_runs:-?} executions in $((SECONDS - start)) s, corpus $(ls "$corpus" | wc -l) inputs"
  else
    echo "FAIL fuzz_$name: exit $code after ${done_runs:-?} executions; input in $crashes/, log $log"
    grep -m1 -E "ERROR: |runtime error:|deadly signal|Timeout" "$log"
    return 1
  fi
}
export -f run_one
export build_dir seconds runs
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}
