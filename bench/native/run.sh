#!/usr/bin/env bash
# Native bridge benchmark, two parts:
#  1. native_bench (Google Benchmark): one PelkAdapGetInfo through the bridge (pelkAdapGetInfo)
#     against bare dlopen + dlsym + call + PelkStrFree + dlclose of the same function, on the
#     stand-in library with its sample inventory. Prints the median ns per call and the ratio.
#  2. An authenticated GET /api/v1/AuthGrant over HTTPS, wrk keep-alive on loopback (1 thread,
#     32 connections): Basic credentials (each request runs the credential tool) against a
#     bearer token with its client id header. Prints requests/s and p99 of both.
#   bench/native/run.sh [build dir]      DURATION=5s CONNECTIONS=32 REPETITIONS=5 to change the run
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
DURATION=${DURATION:-5s}
CONNECTIONS=${CONNECTIONS:-32}
REPETITIONS=${REPETITIONS:-5}
BENCH=$BUILD/bench/native_bench
[ -x "$BENCH" ] || { echo "native: $BENCH is missing; build the native_bench target (ORVANES_BENCH=ON)" >&2; exit 1; }
# shellcheck source=service.sh
source bench/native/service.sh
svc_setup "$BUILD"

# ---- 1. bridge against bare calls -----------------------------------------------------------
PELK_SIM_INVENTORY=$BUILD/bin/sample-inventory.json NATIVE_BENCH_LIB=$WORK/bin/libpelk.so \
  "$BENCH" --benchmark_repetitions="$REPETITIONS" --benchmark_report_aggregates_only=true \
  --benchmark_out="$WORK/native.json" --benchmark_out_format=json >"$WORK/native.txt"
echo "native: PelkAdapGetInfo on the sample inventory, median of $REPETITIONS repetitions"
python3 - "$WORK/native.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
def median(name, key):
    for r in runs:
        if r["run_name"] == name and r.get("aggregate_name") == "median":
            return r[key] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[r["time_unit"]]
    raise SystemExit("native: no median for " + name)
# CPU time is shown beside wall time: on a busy machine the wall time also holds waits.
rows = [("bare dlopen+dlsym+call+PelkStrFree+dlclose", "BM_BareDlopenCall"),
        ("bare, plus parsing the answer", "BM_BareDlopenCallParse"),
        ("bridge pelkAdapGetInfo (incl. record decode)", "BM_BridgePelkAdapGetInfo")]
print("  %-46s %14s %14s" % ("", "wall ns/call", "CPU ns/call"))
for label, name in rows:
    print("  %-46s %14.0f %14.0f" % (label, median(name, "real_time"), median(name, "cpu_time")))
for key, what in (("real_time", "wall"), ("cpu_time", "CPU")):
    bare, bridge = median("BM_BareDlopenCall", key), median("BM_BridgePelkAdapGetInfo", key)
    print("  ratio bridge/bare (%s): %.3f (bridge adds %.1f %%)" % (what, bridge / bare, (bridge / bare - 1) * 100))
PY

# ---- 2. Basic against bearer ----------------------------------------------------------------
svc_start PELK_SIM_INVENTORY="$BUILD/bin/sample-inventory.json"
svc_token
URL=$SVC_URL/api/v1/AuthGrant
BASIC=$(printf '%s:%s' "$BENCH_USER" "$(cat "$WORK/password")" | base64 -w0)
printf 'authorization: Basic %s\n' "$BASIC" >"$WORK/basic.hdr"
printf 'authorization: Bearer %s\ntarvik-client-id: %s\n' "$TOKEN" "$CLIENT_ID" >"$WORK/bearer.hdr"
for kind in basic bearer; do
  mapfile -t headers <"$WORK/$kind.hdr"
  wrk_script "$WORK/$kind.lua" "${headers[@]}"
  code=$(curl -sk -o /dev/null -w '%{http_code}' -H "@$WORK/$kind.hdr" "$URL")
  [ "$code" = 200 ] || { echo "native: $kind GET answered $code" >&2; exit 1; }
done
wrk_run "$WORK/basic.out" -t1 -c"$CONNECTIONS" -d"$DURATION" --latency --timeout 30s -s "$WORK/basic.lua" "$URL"
wrk_run "$WORK/bearer.out" -t1 -c"$CONNECTIONS" -d"$DURATION" --latency -s "$WORK/bearer.lua" "$URL"
svc_stop

echo "native: GET /api/v1/AuthGrant over HTTPS, wrk -t1 -c$CONNECTIONS -d$DURATION, keep-alive, loopback"
printf '  %-8s %12s %12s %12s\n' "" "requests/s" "p50 (us)" "p99 (us)"
for kind in basic bearer; do
  printf '  %-8s %12s %12s %12s\n' "$kind" "$(wrk_field "$WORK/$kind.out" rps)" \
    "$(wrk_field "$WORK/$kind.out" p50)" "$(wrk_field "$WORK/$kind.out" p99)"
done
awk -v b="$(wrk_field "$WORK/basic.out" rps)" -v t="$(wrk_field "$WORK/bearer.out" rps)" \
  'BEGIN { if (b > 0) printf "  ratio bearer/basic: %.1f\n", t / b }'
