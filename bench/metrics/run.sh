#!/usr/bin/env bash
# Metrics benchmark: GET /metrics with Basic credentials, as Prometheus scrapes it, against
# generated inventories of 8, 64 and 256 adapters (native-sim/gen-inventory.py, split form). The
# cache is off (ORVANES_METRICS_CACHE=0), so every scrape makes a whole discovery pass. For each
# size:
#   scrape p50/max (ms)       SCRAPES sequential scrapes, curl's total time (TLS included)
#   CPU/scrape (ms)           the service's CPU time (user + system) per scrape, from
#                             /proc/<pid>/stat; "+children" adds the credential tool runs
#                             (each Basic login starts the native tool once)
#   15 s share (%)            CPU per scrape (children included) / 15 s: the cost of one
#                             Prometheus scraping every 15 s, as a share of one core
# Then, at 64 adapters, the API root's latency (GET /api/v1, wrk, one connection) alone and while
# a client scrapes back to back.
#   bench/metrics/run.sh [build dir]     SIZES="8 64 256" SCRAPES=20 DURATION=5s
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
SIZES=${SIZES:-8 64 256}
SCRAPES=${SCRAPES:-20}
DURATION=${DURATION:-5s}
# shellcheck source=../native/service.sh
source bench/native/service.sh
svc_setup "$BUILD"

TICKS=$(getconf CLK_TCK)
# cpu_ticks PID: "<own user+system> <reaped children user+system>" in clock ticks.
cpu_ticks() {
  awk '{ sub(/^.*\) /, ""); print $12 + $13, $14 + $15 }' "/proc/$1/stat"
}

scrape() {
  curl -sk -K "$WORK/curl-login" -o "$WORK/metrics.txt" -w '%{http_code} %{time_total}\n' "$SVC_URL/metrics"
}

RESULTS=$WORK/results
: >"$RESULTS"
printf '%s\n' "metrics: GET /metrics with Basic credentials, cache off, $SCRAPES scrapes per size, loopback"
for n in $SIZES; do
  inv=$WORK/inventory-$n
  python3 native-sim/gen-inventory.py "$n" --split "$inv"
  svc_start PELK_SIM_INVENTORY="$inv" ORVANES_METRICS_CACHE=0
  read -r code _ < <(scrape)
  [ "$code" = 200 ] || { echo "metrics: GET /metrics answered $code" >&2; head -c 400 "$WORK/metrics.txt" >&2; exit 1; }
  funcs=$(grep -c '^orvanes_function_info{' "$WORK/metrics.txt" || true)
  [ "$funcs" = "$n" ] || { echo "metrics: $funcs functions in the answer, $n in the inventory" >&2; exit 1; }
  series=$(grep -vc '^#' "$WORK/metrics.txt")
  read -r own0 kids0 < <(cpu_ticks "$SVC_PID")
  : >"$WORK/times"
  for _ in $(seq 1 "$SCRAPES"); do scrape | awk '{ print $2 }' >>"$WORK/times"; done
  read -r own1 kids1 < <(cpu_ticks "$SVC_PID")
  svc_stop
  echo "$n $series $((own1 - own0)) $((kids1 - kids0)) $(sort -n "$WORK/times" | tr '\n' ' ')" >>"$RESULTS"
done

python3 - "$RESULTS" "$SCRAPES" "$TICKS" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
scrapes, ticks = int(sys.argv[2]), float(sys.argv[3])
print("  %8s %8s %10s %10s %14s %22s %14s" % ("adapters", "series", "p50 (ms)", "max (ms)",
      "CPU/scrape(ms)", "+children CPU/scrape(ms)", "15 s share (%)"))
for r in rows:
    n, series, own, kids = r[0], int(r[1]), int(r[2]), int(r[3])
    times = sorted(float(t) * 1e3 for t in r[4:])
    p50 = times[len(times) // 2]
    own_ms = own / ticks * 1e3 / scrapes
    all_ms = (own + kids) / ticks * 1e3 / scrapes
    print("  %8s %8d %10.1f %10.1f %14.1f %22.1f %14.2f" % (n, series, p50, times[-1], own_ms, all_ms,
          100.0 * all_ms / 15000.0))
PY

# The API root while scrapes run back to back, at 64 adapters.
inv=$WORK/inventory-64
[ -d "$inv" ] || python3 native-sim/gen-inventory.py 64 --split "$inv"
svc_start PELK_SIM_INVENTORY="$inv" ORVANES_METRICS_CACHE=0
wrk_run "$WORK/root-alone.out" -t1 -c1 -d"$DURATION" --latency "$SVC_URL/api/v1"
scraper() {
  while :; do curl -sk -K "$WORK/curl-login" -o /dev/null "$SVC_URL/metrics" || true; done
}
scraper &
scraper_pid=$!
wrk_run "$WORK/root-scraped.out" -t1 -c1 -d"$DURATION" --latency "$SVC_URL/api/v1"
kill "$scraper_pid" 2>/dev/null || true
wait "$scraper_pid" 2>/dev/null || true
svc_stop
printf '  GET /api/v1 at 64 adapters (wrk -t1 -c1 -d%s):\n' "$DURATION"
for k in alone scraped; do
  printf '    %-28s p50 %8.2f ms   p99 %8.2f ms   %8.0f req/s\n' \
    "$([ $k = alone ] && echo 'no scrapes' || echo 'scrapes back to back')" \
    "$(awk -v us="$(wrk_field "$WORK/root-$k.out" p50)" 'BEGIN { print us / 1000 }')" \
    "$(awk -v us="$(wrk_field "$WORK/root-$k.out" p99)" 'BEGIN { print us / 1000 }')" \
    "$(wrk_field "$WORK/root-$k.out" rps)"
done
