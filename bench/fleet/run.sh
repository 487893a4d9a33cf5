#!/usr/bin/env bash
# How fast the console's fleet page fills: HOSTS services of the build (stand-in library, sample
# inventory) on their own loopback addresses, one stopped host and one that never answers, all in
# the page's host list; headless chromium opens the fleet page with their logins kept (a stand-in
# of the runner's engine) and the time until every reachable row is read is measured, ROUNDS times,
# then the time of one refresh (of the reachable rows, and of all rows with the hanging one).
#   bench/fleet/run.sh <build dir>      HOSTS=20 ROUNDS=3
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
for tool in node openssl; do
  command -v "$tool" >/dev/null || { echo "fleet: $tool is missing" >&2; exit 1; }
done
[ -x /usr/bin/chromium ] || { echo "fleet: /usr/bin/chromium is missing" >&2; exit 1; }
STAGE=$(cd "$BUILD/bin" && pwd)
[ -f "$STAGE/desktop/client/app.js" ] || { echo "fleet: build the client first (target orvanes-client)" >&2; exit 1; }
ORVANES_STAGE_DIR=$STAGE ORVANES_CLIENT_DIR=$STAGE/desktop/client \
ORVANES_CLIENT_NODE_MODULES=$PWD/runner/client/node_modules \
ORVANES_BENCH_OUT=$(cd "$BUILD" && pwd)/bench-fleet \
  node bench/fleet/fleet_bench.mjs
