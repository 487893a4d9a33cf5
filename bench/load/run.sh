#!/usr/bin/env bash
# Load benchmark: the service's root record over HTTPS against nginx serving the same bytes over
# HTTPS on loopback, both with one worker, measured by wrk (1 thread, 32 connections, same
# duration) in two modes: keep-alive, and "Connection: close" (a new connection and a full TLS
# handshake for every request). Prints requests/s, p99 latency, the ratio service/nginx of each
# mode and the service's resident memory when idle and after each mode.
#   bench/load/run.sh [build dir]      DURATION=10s CONNECTIONS=32 MODES="keepalive close"
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
EXE=$BUILD/bin/orvanesd
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-32}
MODES=${MODES:-keepalive close}

for tool in wrk nginx openssl curl python3; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "load: $tool is missing (make bench installs it)" >&2; exit 1; }
done
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$EXE" ] || { echo "load: $EXE is missing; build first" >&2; exit 1; }

WORK=$(mktemp -d)
SVC_PID=""
NGX_PID=""
cleanup() {
  [ -n "$SVC_PID" ] && kill "$SVC_PID" 2>/dev/null && wait "$SVC_PID" 2>/dev/null || true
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

SVC_PORT=$(free_port)
ORVANES_PORT=$SVC_PORT ORVANES_BIND=127.0.0.1 ORVANES_SSDP_PORT=$(free_udp_port) \
ORVANES_ETC_DIR=$WORK/etc ORVANES_TMP_DIR=$WORK/tmp \
ORVANES_P12_PASSWORD_FILE=$WORK/p12pass ORVANES_TOKEN_KEY=$(openssl rand -hex 32) \
ORVANES_CLIENT_SECRET=$(openssl rand -hex 24) \
  "$WORK/bin/orvanesd" >"$WORK/service.log" 2>&1 &
SVC_PID=$!

URL_SVC=https://127.0.0.1:$SVC_PORT/api/v1
for _ in $(seq 1 300); do
  curl -sk -o "$WORK/www/api/v1" "$URL_SVC" 2>/dev/null && break
  kill -0 "$SVC_PID" 2>/dev/null || { cat "$WORK/service.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$WORK/www/api/v1" ] || { echo "load: the service did not answer" >&2; exit 1; }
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
cmp -s <(curl -sk "$URL_NGX") <(curl -sk "$URL_SVC") || { echo "load: nginx and the service serve different bytes" >&2; exit 1; }

run_wrk() {  # run_wrk URL [wrk args...] -> "req/s p99"
  local url=$1
  shift
  wrk -t1 -c"$CONNECTIONS" -d"$DURATION" --latency "$@" "$url" >"$WORK/wrk.out"
  local rps p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$WORK/wrk.out")
  p99=$(awk '$1 == "99%" {print $2}' "$WORK/wrk.out")
  if grep -q 'Non-2xx\|Socket errors' "$WORK/wrk.out"; then grep 'Non-2xx\|Socket errors' "$WORK/wrk.out" >&2; fi
  echo "$rps $p99"
}

rss() { ps -o rss= -p "$SVC_PID" | tr -d ' '; }

# PERF=1: the service is sampled by perf during each of its runs; the hottest symbols are printed.
echo "load: GET /api/v1 over HTTPS, wrk -t1 -c$CONNECTIONS -d$DURATION, loopback"
echo "  orvanesd idle RSS: ${IDLE_RSS} KiB"
for MODE in $MODES; do
  case $MODE in
    keepalive) WRK_ARGS=() ;;
    close) WRK_ARGS=(-H "Connection: close") ;;
    *) echo "load: unknown mode $MODE (keepalive, close)" >&2; exit 1 ;;
  esac
  PERF_PID=""
  if [ "${PERF:-0}" = 1 ] && command -v perf >/dev/null; then
    perf record -q -F 999 -g -p "$SVC_PID" -o "$WORK/perf-$MODE.data" >/dev/null 2>&1 &
    PERF_PID=$!
  fi
  read -r SVC_RPS SVC_P99 < <(run_wrk "$URL_SVC" "${WRK_ARGS[@]}")
  if [ -n "$PERF_PID" ]; then
    kill -INT "$PERF_PID" 2>/dev/null; wait "$PERF_PID" 2>/dev/null || true
  fi
  read -r NGX_RPS NGX_P99 < <(run_wrk "$URL_NGX" "${WRK_ARGS[@]}")
  sleep 1
  AFTER_RSS=$(rss)

  echo "  mode $MODE${WRK_ARGS:+ (${WRK_ARGS[*]})}:"
  printf '    %-10s %12s %12s\n' "" "requests/s" "p99"
  printf '    %-10s %12s %12s\n' "orvanesd" "$SVC_RPS" "$SVC_P99"
  printf '    %-10s %12s %12s\n' "nginx" "$NGX_RPS" "$NGX_P99"
  awk -v s="$SVC_RPS" -v n="$NGX_RPS" -v m="$MODE" 'BEGIN { if (n > 0) printf "    ratio orvanesd/nginx (%s): %.2f\n", m, s / n }'
  echo "    orvanesd RSS after the run: ${AFTER_RSS} KiB"
  if [ -s "$WORK/perf-$MODE.data" ]; then
    echo "    perf, hottest symbols of the service (self time):"
    perf report -i "$WORK/perf-$MODE.data" --no-children --sort dso,symbol --stdio 2>/dev/null |
      grep -v '^#' | grep -v '^$' | grep '%' | head -${PERF_TOP:-12} | awk '{$1=$1; print "      " substr($0, 1, 160)}'
  fi
done
