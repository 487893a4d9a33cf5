#!/usr/bin/env bash
# Stall: the root record's latency while a slow adapter library call repeats. The stand-in
# library answers every call after DELAY_MS (2 s); one client reads a storage target (one
# library call) again and again while wrk times GET /api/v1 (1 thread, 8 connections,
# keep-alive). Prints the root's p50 and p99 while idle and during the slow calls, and how many
# slow calls were answered.
#   bench/stall/run.sh [build dir]      DURATION=20s DELAY_MS=2000 CONNECTIONS=8
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
DURATION=${DURATION:-20s}
DELAY_MS=${DELAY_MS:-2000}
CONNECTIONS=${CONNECTIONS:-8}
# shellcheck source=../native/service.sh
source bench/native/service.sh
svc_setup "$BUILD"
SVC_START_TRIES=600 svc_start PELK_SIM_INVENTORY="$BUILD/bin/sample-inventory.json" PELK_SIM_DELAY_MS="$DELAY_MS"

SLOW_URL="$SVC_URL/api/v1/Systems/$(hostname)/PcieFunctions/0123/Ports/0/StorageTargets/0"
wrk_run "$WORK/idle.out" -t1 -c"$CONNECTIONS" -d"$DURATION" --latency "$SVC_URL/api/v1"

# The slow client: one library call after the other until told to stop.
: >"$WORK/slow.codes"
(
  while [ ! -e "$WORK/stop" ]; do
    curl -sk -o /dev/null -w '%{http_code} %{time_total}\n' -K "$WORK/curl-login" "$SLOW_URL" >>"$WORK/slow.codes" || true
  done
) &
SLOW_PID=$!
sleep 0.5
wrk_run "$WORK/stall.out" -t1 -c"$CONNECTIONS" -d"$DURATION" --latency "$SVC_URL/api/v1"
touch "$WORK/stop"
wait "$SLOW_PID" 2>/dev/null || true

echo "stall: GET /api/v1, wrk -t1 -c$CONNECTIONS -d$DURATION keep-alive; library calls take ${DELAY_MS} ms"
printf '  %-28s %10s %10s %10s\n' "" "p50/ms" "p99/ms" "req/s"
for run in idle stall; do
  label=$([ $run = idle ] && echo "idle" || echo "while library calls repeat")
  printf '  %-28s %10.1f %10.1f %10s\n' "$label" "$(($(wrk_field "$WORK/$run.out" p50)))e-3" \
    "$(($(wrk_field "$WORK/$run.out" p99)))e-3" "$(wrk_field "$WORK/$run.out" rps)"
done
python3 - "$WORK/slow.codes" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
ok = [float(t) for c, t in rows if c == "200"]
print(f"  slow calls answered 200: {len(ok)} of {len(rows)}" +
      (f", each {min(ok):.2f} to {max(ok):.2f} s" if ok else ""))
PY
