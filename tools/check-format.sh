#!/usr/bin/env bash
# Fails when a C++ line changed since the commit in .ci/format-base is not as
# .clang-format writes it, and shows how it should read. Only the lines a
# change touches are held to it, so the code converges on the format without
# a mass reformat that would bury its history.
#   tools/check-format.sh [BASE]
# To format the lines you changed: git clang-format "$(cat .ci/format-base)"
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-$(cat .ci/format-base)}
if ! git rev-parse -q --verify "$base^{commit}" >/dev/null; then
  echo "check-format.sh: $base is not a commit of this clone" >&2
  exit 2
fi
status=0
report=$(git clang-format --diff --extensions cpp,h "$base" -- src tests bench fuzz 2>&1) || status=$?
if [ "$status" -ne 0 ]; then
  echo "$report"
  echo "check-format.sh: git clang-format failed (status $status)" >&2
  exit 2
fi
if grep -q '^diff --git' <<<"$report"; then
  echo "$report"
  echo "check-format.sh: the lines above differ from .clang-format; run: git clang-format $base" >&2
  exit 1
fi
echo "check-format.sh: every C++ line changed since ${base:0:12} is formatted"
