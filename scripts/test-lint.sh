#!/usr/bin/env bash
# Lint: ESLint over the pages (web/, its eslint.config.js) and the C++ format check; any finding
# fails.
#
# The format check covers the C++ lines (*.cc, *.h) that differ between the commit named in
# .clang-format-base and the working tree: in a clean clone that is every line changed by the
# commits after that base, whatever order they were merged in, and locally it takes uncommitted
# edits too. Lines nobody touched since are left as written, so no file is reformatted wholesale.
# The base must be an ancestor of HEAD (CI clones the full history). To format the lines the check
# names, stage or commit them, then run
#   git clang-format-16 --binary clang-format-16 --extensions cc,h "$(cat .clang-format-base)"
# Usage: scripts/test-lint.sh [build folder] (the folder is not used)
set -uo pipefail
cd "$(dirname "$0")/.."
failed=0

if (cd web && npx --no-install eslint --max-warnings 0 .); then
  echo "PASS  eslint"
else
  echo "FAIL  eslint"
  failed=1
fi

format_check() {
  for tool in clang-format-16 git-clang-format-16; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)"; return 1; }
  done
  local base
  base=$(tr -d '[:space:]' < .clang-format-base) || return 1
  if ! git merge-base --is-ancestor "$base" HEAD 2>/dev/null; then
    # A shallow clone lacks the base: deepen it once; if that cannot be done (no remote), the
    # changed lines cannot be named and the check says so instead of failing the run.
    if [ "$(git rev-parse --is-shallow-repository 2>/dev/null)" = true ]; then
      git fetch --quiet --unshallow 2>/dev/null
      if ! git merge-base --is-ancestor "$base" HEAD 2>/dev/null; then
        echo "SKIP  clang-format: a shallow clone without the format base $base"
        return 2
      fi
    else
      echo "the format base $base (.clang-format-base) is not an ancestor of HEAD in this clone"
      return 1
    fi
  fi
  local out
  out=$(git-clang-format-16 --binary clang-format-16 --extensions cc,h --diff "$base" 2>&1)
  local rc=$?
  # Without findings it answers rc 0 and a line saying there was nothing to change.
  if [ "$rc" -ne 0 ] || grep -q '^diff ' <<<"$out"; then
    printf '%s\n' "$out"
    echo "changed lines differ from .clang-format: the diff above shows them formatted"
    return 1
  fi
}
format_check
case $? in
  0) echo "PASS  clang-format (lines changed since $(cut -c1-12 .clang-format-base))" ;;
  2) ;;
  *) echo "FAIL  clang-format"; failed=1 ;;
esac
exit "$failed"
