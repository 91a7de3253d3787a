#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite, then prints a summary.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=${VUVO_BUILD_DIR:-build}
declare -a results=()
failed=0

step() {  # step <name> <command...>
  local name=$1; shift
  echo
  echo "==== $name"
  local start=$SECONDS
  if "$@"; then
    results+=("PASS  $name ($((SECONDS - start)) s)")
  else
    results+=("FAIL  $name ($((SECONDS - start)) s)")
    failed=1
  fi
}

scripts/install-deps.sh || { echo "installing dependencies failed"; exit 1; }
# In CI warnings are errors; a developer's build keeps its own setting.
build_settings=()
[[ "${CI:-}" =~ ^(|0|false|no)$ ]] || build_settings=(-DVUVO_WERROR=ON)
step "build" scripts/build.sh "${build_settings[@]}"
if ((failed)); then
  printf '%s\n' "${results[@]}"
  exit 1
fi
step "native tests (ctest)" ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 300
if [ -f web/package.json ]; then
  step "page tests (vitest)" bash -c "cd web && npx tsc --noEmit -p tsconfig.test.json && npx vitest run"
fi
for extra in scripts/test-*.sh; do
  [ -f "$extra" ] || continue
  step "$(basename "$extra" .sh)" bash "$extra" "$build_dir"
done

echo
echo "==== summary"
printf '%s\n' "${results[@]}"
if ((failed)); then
  echo "SOME TESTS FAILED"
  exit 1
fi
echo "ALL TESTS PASSED"
