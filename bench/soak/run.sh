#!/usr/bin/env bash
# Soak: DURATION seconds (default ten minutes) of mixed traffic at a steady rate from several
# clients against one service with the stand-in library and its sample inventory: the root,
# the system record, the PCIe collection and its elements, storage targets and units, multipath
# directors and path sets, sign-ins with right and wrong passwords (the wrong ones spread over
# many loopback addresses, so no address is ever locked), bearer tokens, a settings change, a
# report run and download, a firmware upload, and SSDP searches.
# Every 10 s it samples the service: resident memory, open descriptors, threads and child
# processes. Prints the samples, the growth after the first minute and every answer that was not
# the expected one.
#   bench/soak/run.sh [build dir]      DURATION=600 RATE=20 (requests per second, all clients)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
DURATION=${DURATION:-600}
RATE=${RATE:-20}
# shellcheck source=../native/service.sh
source bench/native/service.sh
svc_setup "$BUILD"
# The report script beside the executable, as installed.
if [ -d "$BUILD/bin/diag" ]; then cp -r "$BUILD/bin/diag" "$WORK/bin/diag"; fi
SSDP_PORT=$(_free_port 2)
svc_start PELK_SIM_INVENTORY="$BUILD/bin/sample-inventory.json" ORVANES_SSDP_PORT="$SSDP_PORT"

python3 bench/soak/soak.py --url "$SVC_URL" --pid "$SVC_PID" --work "$WORK" --user "$BENCH_USER" \
  --ssdp-port "$SSDP_PORT" --duration "$DURATION" --rate "$RATE"
