#!/usr/bin/env bash
# Load benchmark: the service's root record over HTTPS against nginx serving the same bytes over
# HTTPS on loopback, both with one worker, measured by wrk (1 thread, 32 connections, same
# duration) in two modes: keep-alive, and "Connection: close" (a new connection and a full TLS
# handshake for every request). Prints requests/s, p99 latency, processor time per request (the
# service's process, nginx's worker; less sensitive than requests/s to other load on the machine),
# the ratio service/nginx of each mode and the service's resident memory when idle and after each
# mode.
#   bench/load/run.sh [build dir]      DURATION=10s CONNECTIONS=32 MODES="keepalive close" ROUNDS=1
#   ROUNDS=n measures each mode n times, the service and nginx in turn, and gives the median
#   ratio: steadier than one pair of runs on a machine whose other load changes.
#   RSS_MAP=1 adds the resident memory by mapping (bench/load/rss_by_mapping.py); MODES="" with
#   it shows the idle service only.
#   BASELINE=<build dir> runs a second service from that build (an earlier version) beside the
#   first: each round then measures the service, the baseline and nginx in turn.
#   SYSCALLS=1 counts the system calls per request of each server (strace -c -f during one more,
#   separate run of each mode; strace slows the servers, so its run is not timed).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
EXE=$BUILD/bin/orvanesd
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-32}
MODES=${MODES-keepalive close}
ROUNDS=${ROUNDS:-1}

for tool in wrk nginx openssl curl python3; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "load: $tool is missing (make bench installs it)" >&2; exit 1; }
done
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$EXE" ] || { echo "load: $EXE is missing; build first" >&2; exit 1; }

WORK=$(mktemp -d)
SVC_PID=""
BASE_PID=""
NGX_PID=""
cleanup() {
  [ -n "$SVC_PID" ] && kill "$SVC_PID" 2>/dev/null && wait "$SVC_PID" 2>/dev/null || true
  [ -n "$BASE_PID" ] && kill "$BASE_PID" 2>/dev/null && wait "$BASE_PID" 2>/dev/null || true
  [ -n "$NGX_PID" ] && kill "$NGX_PID" 2>/dev/null && wait "$NGX_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
umask 077

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
free_udp_port() { python3 -c 'import socket; s=socket.socket(type=socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

# A private installation: the executable beside its own certificate.
mkdir -p "$WORK/bin" "$WORK/etc" "$WORK/tmp" "$WORK/www/api" "$WORK/nginx"
ln "$EXE" "$WORK/bin/orvanesd" 2>/dev/null || cp "$EXE" "$WORK/bin/orvanesd"
openssl rand -hex 16 >"$WORK/p12pass"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost \
  -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$WORK/key.pem" -in "$WORK/cert.pem" -passout "file:$WORK/p12pass" \
  -out "$WORK/bin/server.p12"

# start_service DIR NAME: runs DIR/bin/orvanesd (settings in DIR/etc, DIR/tmp); sets S_PID and
# S_URL once it answers, its answer in $WORK/NAME.answer.
start_service() {
  local dir=$1 name=$2 port
  port=$(free_port)
  ORVANES_PORT=$port ORVANES_BIND=127.0.0.1 ORVANES_SSDP_PORT=$(free_udp_port) \
  ORVANES_ETC_DIR=$dir/etc ORVANES_TMP_DIR=$dir/tmp \
  ORVANES_P12_PASSWORD_FILE=$WORK/p12pass ORVANES_TOKEN_KEY=$(openssl rand -hex 32) \
  ORVANES_CLIENT_SECRET=$(openssl rand -hex 24) \
    "$dir/bin/orvanesd" >"$WORK/$name.log" 2>&1 &
  S_PID=$!
  S_URL=https://127.0.0.1:$port/api/v1
  for _ in $(seq 1 300); do
    curl -sk -o "$WORK/$name.answer" "$S_URL" 2>/dev/null && break
    kill -0 "$S_PID" 2>/dev/null || { cat "$WORK/$name.log" >&2; exit 1; }
    sleep 0.1
  done
  [ -s "$WORK/$name.answer" ] || { echo "load: $name did not answer" >&2; exit 1; }
}
start_service "$WORK" service
SVC_PID=$S_PID URL_SVC=$S_URL
cp "$WORK/service.answer" "$WORK/www/api/v1"
if [ -n "${BASELINE:-}" ]; then
  case $BASELINE in /*) ;; *) BASELINE=$(pwd)/$BASELINE ;; esac
  [ -x "$BASELINE/bin/orvanesd" ] || { echo "load: $BASELINE/bin/orvanesd is missing" >&2; exit 1; }
  mkdir -p "$WORK/base/bin" "$WORK/base/etc" "$WORK/base/tmp"
  ln "$BASELINE/bin/orvanesd" "$WORK/base/bin/orvanesd" 2>/dev/null ||
    cp "$BASELINE/bin/orvanesd" "$WORK/base/bin/orvanesd"
  cp "$WORK/bin/server.p12" "$WORK/base/bin/server.p12"
  start_service "$WORK/base" baseline
  BASE_PID=$S_PID URL_BASE=$S_URL
  cmp -s "$WORK/baseline.answer" "$WORK/service.answer" ||
    echo "load: the baseline answers different bytes (compared all the same)" >&2
fi
# nginx workers started by root run as an unprivileged user: the served file must be readable.
chmod 755 "$WORK" "$WORK/www" "$WORK/www/api"
chmod 644 "$WORK/www/api/v1"
sleep 1
IDLE_RSS=$(ps -o rss= -p "$SVC_PID" | tr -d ' ')

NGX_PORT=$(free_port)
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  keepalive_requests 1000000;
  keepalive_timeout 120s;
  server {
    listen 127.0.0.1:$NGX_PORT ssl;
    ssl_certificate $WORK/cert.pem;
    ssl_certificate_key $WORK/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $WORK/www;
    location / { default_type application/json; }
  }
}
CONF
"$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" 2>"$WORK/nginx/start.log" &
NGX_PID=$!
URL_NGX=https://127.0.0.1:$NGX_PORT/api/v1
for _ in $(seq 1 100); do
  curl -sk -o /dev/null "$URL_NGX" 2>/dev/null && break
  sleep 0.1
done
NGX_WORKER=$(ps -o pid= --ppid "$NGX_PID" | tr -d ' ' | head -1)
cmp -s <(curl -sk "$URL_NGX") <(curl -sk "$URL_SVC") || { echo "load: nginx and the service serve different bytes" >&2; exit 1; }

run_wrk() {  # run_wrk URL [wrk args...] -> "req/s p99 requests"
  local url=$1
  shift
  wrk -t1 -c"$CONNECTIONS" -d"$DURATION" --latency "$@" "$url" >"$WORK/wrk.out"
  local rps p99 count
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$WORK/wrk.out")
  count=$(awk '$2 == "requests" && $3 == "in" {print $1}' "$WORK/wrk.out")
  p99=$(awk '$1 == "99%" {print $2}' "$WORK/wrk.out")
  if grep -q 'Non-2xx\|Socket errors' "$WORK/wrk.out"; then grep 'Non-2xx\|Socket errors' "$WORK/wrk.out" >&2; fi
  echo "$rps $p99 $count"
}

rss() { ps -o rss= -p "$SVC_PID" | tr -d ' '; }
# Processor time (user + system) a process has used, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Processor time per request in microseconds: cpu_per_request TICKS_BEFORE TICKS_AFTER REQUESTS.
cpu_per_request() {
  awk -v a="$1" -v b="$2" -v n="$3" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { if (n > 0) printf "%.0f", (b - a) * 1e6 / hz / n; else print "-" }'
}

# PERF=1: the service is sampled by perf during each of its runs; the hottest symbols are printed
# (PERF_TOP of them, 12 by default).
echo "load: GET /api/v1 over HTTPS, wrk -t1 -c$CONNECTIONS -d$DURATION, loopback"
echo "  orvanesd idle RSS: ${IDLE_RSS} KiB"
# RSS_MAP=1: where the resident memory is, by mapping, when idle and after each mode.
if [ "${RSS_MAP:-0}" = 1 ]; then python3 bench/load/rss_by_mapping.py "$SVC_PID" | sed 's/^/    /'; fi
# measure PID URL NAME: one wrk run against URL; sets M_RPS, M_P99 and M_CPU (processor time of
# PID per request). With PERF=1, PID is recorded meanwhile into $WORK/perf-NAME.data.
measure() {
  local pid=$1 url=$2 name=$3 perfPid="" t0 n
  if [ "${PERF:-0}" = 1 ] && command -v perf >/dev/null; then
    perf record -q -F 999 -g -p "$pid" -o "$WORK/perf-$name.data" >/dev/null 2>&1 &
    perfPid=$!
  fi
  t0=$(cpu_ticks "$pid")
  read -r M_RPS M_P99 n < <(run_wrk "$url" "${WRK_ARGS[@]}")
  M_CPU=$(cpu_per_request "$t0" "$(cpu_ticks "$pid")" "$n")
  if [ -n "$perfPid" ]; then
    kill -INT "$perfPid" 2>/dev/null; wait "$perfPid" 2>/dev/null || true
  fi
}

# syscalls PID URL NAME: system calls of PID (all its threads) per request, during a separate
# wrk run under strace -c -f.
syscalls() {
  local pid=$1 url=$2 name=$3 tracer n calls
  strace -c -f -q -p "$pid" -o "$WORK/strace-$name.txt" 2>/dev/null &
  tracer=$!
  sleep 0.5
  read -r _ _ n < <(run_wrk "$url" "${WRK_ARGS[@]}")
  kill -INT "$tracer" 2>/dev/null; wait "$tracer" 2>/dev/null || true
  calls=$(awk '$NF == "total" {print $4}' "$WORK/strace-$name.txt")
  awk -v c="${calls:-0}" -v n="$n" -v who="$name" \
    'BEGIN { if (n > 0) printf "    system calls per request, %s: %.1f (%d requests)\n", who, c / n, n }'
}

for MODE in $MODES; do
  case $MODE in
    keepalive) WRK_ARGS=() ;;
    close) WRK_ARGS=(-H "Connection: close") ;;
    *) echo "load: unknown mode $MODE (keepalive, close)" >&2; exit 1 ;;
  esac
  echo "  mode $MODE${WRK_ARGS:+ (${WRK_ARGS[*]})}:"
  printf '    %-10s %12s %12s %16s\n' "" "requests/s" "p99" "CPU/request µs"
  RATIOS=""
  BASE_RATIOS=""
  for ((round = 1; round <= ROUNDS; round++)); do
    measure "$SVC_PID" "$URL_SVC" "$MODE"
    SVC_RPS=$M_RPS SVC_P99=$M_P99 SVC_CPU=$M_CPU
    if [ -n "$BASE_PID" ]; then
      measure "$BASE_PID" "$URL_BASE" "baseline-$MODE"
      BASE_RPS=$M_RPS BASE_P99=$M_P99 BASE_CPU=$M_CPU
    fi
    measure "$NGX_WORKER" "$URL_NGX" "nginx-$MODE"
    NGX_RPS=$M_RPS NGX_P99=$M_P99 NGX_CPU=$M_CPU
    printf '    %-10s %12s %12s %16s\n' "orvanesd" "$SVC_RPS" "$SVC_P99" "$SVC_CPU"
    if [ -n "$BASE_PID" ]; then
      printf '    %-10s %12s %12s %16s\n' "baseline" "$BASE_RPS" "$BASE_P99" "$BASE_CPU"
      BASE_RATIOS="$BASE_RATIOS $(awk -v s="$BASE_RPS" -v n="$NGX_RPS" 'BEGIN { if (n > 0) printf "%.3f", s / n; else print 0 }')"
    fi
    printf '    %-10s %12s %12s %16s\n' "nginx" "$NGX_RPS" "$NGX_P99" "$NGX_CPU"
    RATIOS="$RATIOS $(awk -v s="$SVC_RPS" -v n="$NGX_RPS" 'BEGIN { if (n > 0) printf "%.3f", s / n; else print 0 }')"
  done
  sleep 1
  AFTER_RSS=$(rss)
  # Several rounds: the median of the rounds' ratios (each round runs both back to back, so a
  # change in the machine's other load moves both of a round alike).
  echo "$RATIOS" | tr ' ' '\n' | grep . | sort -n | awk -v m="$MODE" -v r="$ROUNDS" '
    { v[NR] = $1 } END { if (NR == 0) exit; med = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      if (r > 1) { printf "    ratios by round:"; for (i = 1; i <= NR; i++) printf " %.2f", v[i]; printf "\n" }
      printf "    ratio orvanesd/nginx (%s): %.2f%s\n", m, med, (r > 1 ? " (median)" : "") }'
  if [ -n "$BASE_PID" ]; then
    echo "$BASE_RATIOS" | tr ' ' '\n' | grep . | sort -n | awk -v m="$MODE" -v r="$ROUNDS" '
      { v[NR] = $1 } END { if (NR == 0) exit; med = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "    ratio baseline/nginx (%s): %.2f%s\n", m, med, (r > 1 ? " (median)" : "") }'
  fi
  if [ "${SYSCALLS:-0}" = 1 ] && command -v strace >/dev/null; then
    syscalls "$SVC_PID" "$URL_SVC" orvanesd
    [ -n "$BASE_PID" ] && syscalls "$BASE_PID" "$URL_BASE" baseline
    syscalls "$NGX_WORKER" "$URL_NGX" nginx
  fi
  echo "    orvanesd RSS after the run: ${AFTER_RSS} KiB"
  if [ "${RSS_MAP:-0}" = 1 ]; then python3 bench/load/rss_by_mapping.py "$SVC_PID" | sed 's/^/      /'; fi
  if [ -s "$WORK/perf-$MODE.data" ]; then
    echo "    perf, hottest symbols of the service (self time):"
    # Flat profile (no call chains); head ending the pipe early is not a failure.
    { perf report -i "$WORK/perf-$MODE.data" --no-children -g none --sort dso,symbol --stdio 2>/dev/null |
      grep -v '^#' | grep -v '^$' | grep '%' | head -"${PERF_TOP:-12}" |
      awk '{$1=$1; print "      " substr($0, 1, 160)}'; } || true
    # PERF_KEEP=dir: the recordings are kept there (perf-MODE.data, and nginx's worker in
    # perf-nginx-MODE.data) for a closer look with perf report.
    if [ -n "${PERF_KEEP:-}" ]; then mkdir -p "$PERF_KEEP" && cp "$WORK"/perf-*"$MODE".data "$PERF_KEEP/"; fi
  fi
done
