#!/usr/bin/env bash
# PCIe collection benchmark: GET /api/v1/Systems/<host>/PcieFunctions (every function read in
# full with its ports, phys and connectors) with a bearer token, against generated inventories of
# 4, 16 and 64 adapters (native-sim/gen-inventory.py, split form: a call about one adapter reads
# only that adapter's file; SPLIT=0 for the single inventory file). For each size:
#   requests/s, p50 and p99 latency   wrk keep-alive on loopback, 1 thread, CONNECTIONS connections
#   elements                          functions + ports + phys + connectors in the answer
#   p50/element                       p50 latency divided by the elements
#   service/element                   1/(requests/s) divided by the elements (time the single
#                                     worker spends per element, without queueing)
#   native calls                      library calls per request (1 discovery list + 1 per element),
#                                     counted under callgrind when valgrind is present
#   native share (time)               native calls x one bare library call on the same inventory
#                                     (native_bench, dlopen..dlclose) / service time per request
#   native share (instr.)             under callgrind, one request: instructions inside the
#                                     library's exported functions, and inside the bridge
#                                     operations pelkAdap* (load, call, decode, unload), as a share
#                                     of all instructions of the request
#   bench/pcie/run.sh [build dir]     DURATION=5s CONNECTIONS=1 SIZES="4 16 64" CALLGRIND=1 SPLIT=1
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
DURATION=${DURATION:-5s}
# One connection: the service answers on one worker thread, so more connections only add
# queueing to the latency; the throughput is the same.
CONNECTIONS=${CONNECTIONS:-1}
SIZES=${SIZES:-4 16 64}
CALLGRIND=${CALLGRIND:-1}
SPLIT=${SPLIT:-1}
command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null || CALLGRIND=0
BENCH=$BUILD/bench/native_bench
[ -x "$BENCH" ] || { echo "pcie: $BENCH is missing; build the native_bench target (ORVANES_BENCH=ON)" >&2; exit 1; }
# shellcheck source=../native/service.sh
source bench/native/service.sh
svc_setup "$BUILD"

# The answer's elements and the functions' ids.
count_elements() {
  python3 -c '
import json, sys
c = json.load(sys.stdin)
m = c.get("Members", [])
print(len(m) + sum(len(f.get(k, [])) for f in m for k in ("Ports", "Phys", "Connectors")), len(m))'
}

# callgrind_share FILE: "<library share %> <bridge share %> <library calls>" of one dumped request.
callgrind_share() {
  callgrind_annotate --inclusive=yes --threshold=100 "$1" >"$WORK/cg.txt" 2>/dev/null
  callgrind_annotate --tree=caller --threshold=100 "$1" >"$WORK/cg-tree.txt" 2>/dev/null
  python3 - "$WORK/cg.txt" "$WORK/cg-tree.txt" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
total = int(re.search(r"^([\d,]+) .*PROGRAM TOTALS", text, re.M).group(1).replace(",", ""))
lib = bridge = 0
for line in text.splitlines():
    m = re.match(r"^\s*([\d,]+)(?: \([^)]*\))?\s+[^:\s]*:(.*)$", line)
    if not m:
        continue
    ir, fn = int(m.group(1).replace(",", "")), m.group(2).strip()
    fn = re.sub(r"\s*\[.*\]$", "", fn)
    if re.match(r"^Pelk[A-Z]\w*$", fn):
        lib += ir
    elif re.match(r"^orv::pelk(Adap|Stor|Mp|Mlx)\w*\(", fn):
        bridge += ir
# Calls of the library's exported functions (callers' lines end in "(Nx)").
calls = 0
tree = open(sys.argv[2]).read()
for block in re.split(r"\n\s*\n", tree):
    lines = block.strip().splitlines()
    if not lines:
        continue
    head = [l for l in lines if "*" in l]
    if head and re.search(r":Pelk(Adap|Stor|Mp|Mlx)\w*\s", head[0] + " "):
        calls += sum(int(x) for x in re.findall(r"\((\d+)x\)", block))
print("%.1f %.1f %d" % (100.0 * lib / total, 100.0 * bridge / total, calls))
PY
}

printf '%s\n' "pcie: GET .../PcieFunctions with a bearer token, wrk -t1 -c$CONNECTIONS -d$DURATION --latency, keep-alive, loopback"
RESULTS=$WORK/results
: >"$RESULTS"
for n in $SIZES; do
  if [ "$SPLIT" = 1 ]; then
    inv=$WORK/inventory-$n
    python3 native-sim/gen-inventory.py "$n" --split "$inv"
  else
    inv=$WORK/inventory-$n.json
    python3 native-sim/gen-inventory.py "$n" -o "$inv"
  fi
  svc_start PELK_SIM_INVENTORY="$inv"
  svc_token
  sys_id=$(hostname)
  URL=$SVC_URL/api/v1/Systems/$sys_id/PcieFunctions
  printf 'authorization: Bearer %s\ntarvik-client-id: %s\n' "$TOKEN" "$CLIENT_ID" >"$WORK/bearer.hdr"
  mapfile -t headers <"$WORK/bearer.hdr"
  wrk_script "$WORK/bearer.lua" "${headers[@]}"
  code=$(curl -sk -o "$WORK/answer.json" -w '%{http_code}' -H "@$WORK/bearer.hdr" "$URL")
  [ "$code" = 200 ] || { echo "pcie: GET $URL answered $code" >&2; head -c 400 "$WORK/answer.json" >&2; exit 1; }
  read -r elements funcs < <(count_elements <"$WORK/answer.json")
  [ "$funcs" = "$n" ] || { echo "pcie: $funcs functions in the answer, $n in the inventory" >&2; exit 1; }
  wrk_run "$WORK/wrk-$n.out" -t1 -c"$CONNECTIONS" -d"$DURATION" --latency --timeout 60s -s "$WORK/bearer.lua" "$URL"
  svc_stop
  rps=$(wrk_field "$WORK/wrk-$n.out" rps)
  p50=$(wrk_field "$WORK/wrk-$n.out" p50)
  p99=$(wrk_field "$WORK/wrk-$n.out" p99)
  requests=$(wrk_field "$WORK/wrk-$n.out" requests)

  # One bare library call (dlopen..dlclose) on this inventory.
  PELK_SIM_INVENTORY=$inv NATIVE_BENCH_LIB=$WORK/bin/libpelk.so NATIVE_BENCH_ADAPTER=0000 \
    "$BENCH" --benchmark_filter='^BM_BareDlopenCall$' --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_out="$WORK/call-$n.json" \
    --benchmark_out_format=json >/dev/null 2>&1
  call_us=$(python3 -c '
import json, sys
for r in json.load(open(sys.argv[1]))["benchmarks"]:
    if r.get("aggregate_name") == "median":
        print("%.1f" % (r["real_time"] * {"ns": 1e-3, "us": 1, "ms": 1e3, "s": 1e6}[r["time_unit"]]))' "$WORK/call-$n.json")

  cg_lib=- cg_bridge=- calls=$((elements + 1))
  if [ "$CALLGRIND" = 1 ]; then
    SVC_WRAPPER="valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file=$WORK/cg-$n.%p" \
      SVC_START_TRIES=3000 svc_start PELK_SIM_INVENTORY="$inv"
    URL=$SVC_URL/api/v1/Systems/$sys_id/PcieFunctions
    # The token of the run above still holds: same signing key. (Valgrind 3.19 cannot run the
    # credential tool for a new one: Boost.Process waits on children through pidfd_open.)
    curl -sk -o /dev/null -H "@$WORK/bearer.hdr" "$URL"  # warm
    callgrind_control -z "$SVC_PID" >/dev/null
    callgrind_control -i on "$SVC_PID" >/dev/null
    curl -sk -o /dev/null -H "@$WORK/bearer.hdr" "$URL"
    callgrind_control -i off "$SVC_PID" >/dev/null
    callgrind_control -d "$SVC_PID" >/dev/null 2>&1
    svc_stop
    dump=$(ls -S "$WORK"/cg-"$n".* | head -1)
    read -r cg_lib cg_bridge cg_calls < <(callgrind_share "$dump")
    [ "$cg_calls" -gt 0 ] && calls=$cg_calls
    rm -f "$WORK"/cg-"$n".*
  fi
  echo "$n $elements $requests $rps $p50 $p99 $call_us $calls $cg_lib $cg_bridge" >>"$RESULTS"
done

python3 - "$RESULTS" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
print("  %8s %8s %8s %10s %10s %10s %12s %14s %8s %10s %12s %12s" % (
    "adapters", "elements", "requests", "req/s", "p50 (ms)", "p99 (ms)", "p50/elem(us)",
    "service/elem(us)", "calls", "call (us)", "native time%", "lib/bridge instr%"))
first = None
for n, el, req, rps, p50, p99, call, calls, cg_lib, cg_bridge in rows:
    el, rps, p50, p99, call, calls = int(el), float(rps), float(p50), float(p99), float(call), int(calls)
    service_us = 1e6 / rps if rps > 0 else float("nan")
    share = 100.0 * calls * call / service_us
    per_el = p50 / el
    first = first or per_el
    instr = "-" if cg_lib == "-" else "%s/%s" % (cg_lib, cg_bridge)
    print("  %8s %8d %8s %10.1f %10.2f %10.2f %12.1f %14.1f %8d %10.1f %12.0f %12s" % (
        n, el, req, rps, p50 / 1e3, p99 / 1e3, per_el, service_us / el, calls, call, share, instr))
last = float(rows[-1][4]) / int(rows[-1][1])
print("  p50 per element, largest/smallest inventory: %.2f (flat would be 1.00; aim at most 1.20)" % (last / first))
PY
