#!/usr/bin/env bash
# Runs every benchmark script that exists: bench/<name>/run.sh <build dir>.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
status=0
for script in bench/*/run.sh; do
  [ -x "$script" ] || continue
  echo "== $script"
  "$script" "$BUILD" || { echo "$script failed" >&2; status=1; }
done
exit $status
