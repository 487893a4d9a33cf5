#!/bin/bash
# A real Prometheus server scrapes the staged orvanesd (stand-in library, sample inventory) over
# HTTPS with Basic credentials from a file, with the scrape configuration of
# packaging/prometheus/prometheus-example.yml (the one the README shows), its targets, intervals
# and file paths replaced for this run. Checked through Prometheus's HTTP API: the target is up,
# port link, link rate and temperature series carry the inventory's values, the alert rules are
# loaded and evaluated; then a port goes down in the stand-in's state and the series follows.
# The scrape user has the ReadOnly role (roles.json in the settings folder), as the README tells
# operators to give it. Also: promtool check metrics passes on a live answer, a scrape without
# valid credentials gets 401, and a POST of the scrape user gets 403.
#   prometheus_e2e_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=${1:?build folder}
src=${2:?source folder}
stage=$build/bin

for tool in prometheus promtool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (Debian package prometheus; scripts/install-deps.sh adds it)"
    exit 77
  fi
done
for f in orvanesd libpelk.so pelk sample-inventory.json; do
  [ -e "$stage/$f" ] || { echo "missing $stage/$f: build orvanesd, pelk and pelk_tool first" >&2; exit 1; }
done

mkdir -p "$build/tests"
tmp=$(mktemp -d "$build/tests/prometheus-e2e.XXXXXX")
svc_pid=""
prom_pid=""
cleanup() {
  local pid
  for pid in "$prom_pid" "$svc_pid"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- orvanesd output" >&2
  tail -n 30 "$tmp/orvanesd.log" >&2 || true
  echo "--- prometheus output" >&2
  tail -n 30 "$tmp/prometheus.log" >&2 || true
  exit 1
}

# Free loopback ports, one per kind named (SOCK_STREAM, SOCK_DGRAM), on one line.
free_ports() {
  python3 -c 'import socket,sys
socks = [socket.socket(socket.AF_INET, getattr(socket, k)) for k in sys.argv[1:]]
for s in socks: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in socks))' "$@"
}

# Waits (bounded) until the command succeeds.
wait_for() {
  local what=$1 limit=$2
  shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $end ] || fail "$what (waited ${limit}s)"
    sleep 0.2
  done
}

# ---- the service --------------------------------------------------------------------------------
mkdir -p "$tmp/bin" "$tmp/etc" "$tmp/svc-tmp"
for f in orvanesd libpelk.so pelk; do
  ln "$stage/$f" "$tmp/bin/$f" 2>/dev/null || cp "$stage/$f" "$tmp/bin/$f"
done
inventory=$stage/sample-inventory.json
# The certificate as the development deployment makes it: a name and an address Prometheus checks.
openssl rand -hex 16 >"$tmp/p12_password"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=localhost/O=Orvane Storage test" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null
openssl pkcs12 -export -name orvanes -inkey "$tmp/key.pem" -in "$tmp/cert.pem" \
  -passout "file:$tmp/p12_password" -out "$tmp/bin/server.p12"
# Prometheus's own user, as an operator would make one: a reader (ReadOnly role) that may scrape
# but change nothing.
prom_password=$(openssl rand -hex 12)
printf '%s' "$prom_password" >"$tmp/prom-password"
chmod 0600 "$tmp/prom-password"
printf 'prometheus:%s\n' "$(printf '%s' "$prom_password" | openssl passwd -6 -stdin)" >"$tmp/users"
printf '{"Users": {"prometheus": "ReadOnly"}}\n' >"$tmp/etc/roles.json"

read -r port ssdp_port prom_port < <(free_ports SOCK_STREAM SOCK_DGRAM SOCK_STREAM)
state=$tmp/pelk-state.json

env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$tmp" \
  ORVANES_PORT="$port" ORVANES_BIND=127.0.0.1 ORVANES_SSDP_PORT="$ssdp_port" \
  ORVANES_ETC_DIR="$tmp/etc" ORVANES_TMP_DIR="$tmp/svc-tmp" \
  ORVANES_P12_PASSWORD_FILE="$tmp/p12_password" \
  ORVANES_TOKEN_KEY="$(openssl rand -hex 32)" ORVANES_CLIENT_SECRET="$(openssl rand -hex 24)" \
  ORVANES_METRICS_CACHE=0 \
  PELK_SIM_INVENTORY="$inventory" PELK_SIM_STATE="$state" PELK_USERS_FILE="$tmp/users" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
  "$tmp/bin/orvanesd" >"$tmp/orvanesd.log" 2>&1 &
svc_pid=$!

# ---- Prometheus, configured from the example the README shows ---------------------------------
# It starts beside the service (its start takes seconds) and scrapes it once it answers.
example=$src/packaging/prometheus/prometheus-example.yml
sed -e "/^[[:space:]]*#/d" \
  -e "s|scrape_interval: 15s|scrape_interval: 2s|" \
  -e "s|evaluation_interval: 15s|evaluation_interval: 1s|" \
  -e "s|scrape_timeout: 10s|scrape_timeout: 2s|" \
  -e "s|/usr/share/orvanes/orvanes-alerts.yml|$src/packaging/prometheus/orvanes-alerts.yml|" \
  -e "s|/etc/prometheus/orvanes/ca.pem|$tmp/cert.pem|" \
  -e "s|/etc/prometheus/orvanes/orvanes-password|$tmp/prom-password|" \
  -e "s|storage-01.example.com:40501|127.0.0.1:$port|" \
  -e "/storage-02.example.com:40501/d" \
  "$example" >"$tmp/prometheus.yml"
# Every placeholder was replaced: when the example changes, this test says so instead of
# scraping something else.
if grep -nE '15s|10s|/etc/prometheus|/usr/share/orvanes|example\.com' "$tmp/prometheus.yml"; then
  fail "prometheus-example.yml changed: the lines above were not replaced for the test"
fi
promtool check config "$tmp/prometheus.yml" >/dev/null || fail "the generated configuration is not valid"

prometheus --config.file="$tmp/prometheus.yml" --storage.tsdb.path="$tmp/data" \
  --web.listen-address="127.0.0.1:$prom_port" --log.level=warn >"$tmp/prometheus.log" 2>&1 &
prom_pid=$!

# ---- the service's own answers ------------------------------------------------------------------
base=https://127.0.0.1:$port
answers() { curl -s -o /dev/null -w '%{http_code}' --cacert "$tmp/cert.pem" "$@"; }
service_answers() {
  kill -0 "$svc_pid" 2>/dev/null || fail "orvanesd ended"
  [ "$(answers "$base/api/v1")" = 200 ]
}
wait_for "orvanesd answers on $port" 60 service_answers

# Without credentials, or with wrong ones: 401, as the API.
[ "$(answers "$base/metrics")" = 401 ] || fail "GET /metrics without credentials is not 401"
[ "$(answers -u prometheus:wrong "$base/metrics")" = 401 ] || fail "GET /metrics with a wrong password is not 401"

# The scrape user is a reader: a change is refused for its role.
refused=$(curl -s -o "$tmp/refused.json" -w '%{http_code}' --cacert "$tmp/cert.pem" \
  -u "prometheus:$prom_password" -X POST -H 'content-type: application/json' --data-raw '{}' \
  "$base/api/v1/Systems/$(hostname)/PcieFunctions/0123")
[ "$refused" = 403 ] || fail "a POST of the ReadOnly scrape user answered $refused, not 403"
[ "$(jq -r '.Status[0].Id' "$tmp/refused.json")" = insufficientPrivilege ] ||
  fail "the refusal of the scrape user's POST is not insufficientPrivilege: $(cat "$tmp/refused.json")"

# A live answer passes promtool's checks.
curl -sS --fail --cacert "$tmp/cert.pem" -u "prometheus:$prom_password" "$base/metrics" >"$tmp/metrics.txt" ||
  fail "GET /metrics with credentials failed"
promtool check metrics <"$tmp/metrics.txt" || fail "promtool check metrics refused the answer"
grep -q '^orvanes_port_up{function="0400",port="1"} 0$' "$tmp/metrics.txt" ||
  fail "the answer lacks the offline port of the network adapter"

api=http://127.0.0.1:$prom_port/api/v1
# The value of the single series an instant query answers; empty when none.
query() {
  curl -s --fail "$api/query" --data-urlencode "query=$1" | jq -r '.data.result[0].value[1] // empty'
}
value_is() { [ "$(query "$1")" = "$2" ]; }

wait_for "Prometheus scrapes the service (up == 1)" 60 value_is 'up{job="orvanes"}' 1

# check QUERY VALUE [QUERY VALUE ...]: each instant query's single value is VALUE; all queries in
# one curl run.
check() {
  local args=() queries=() wants=() encoded got i
  while [ $# -ge 2 ]; do
    queries+=("$1")
    wants+=("$2")
    shift 2
  done
  mapfile -t encoded < <(jq -rn '$ARGS.positional[] | @uri' --args "${queries[@]}")
  for i in "${!encoded[@]}"; do args+=("$api/query?query=${encoded[i]}"); done
  mapfile -t got < <(curl -s --fail "${args[@]}" | jq -r '.data.result[0].value[1] // ""')
  for i in "${!queries[@]}"; do
    [ "${got[i]:-}" = "${wants[i]}" ] || fail "${queries[i]} is '${got[i]:-}', expected ${wants[i]}"
  done
}
# The stand-in inventory's values, as Prometheus stored them.
check 'orvanes_port_up{function="0123",port="0"}' 1 \
  'orvanes_port_up{function="0400",port="1"}' 0 \
  'orvanes_port_link_rate_bytes_per_second{function="0123",port="0"}' 4000000000 \
  'orvanes_temperature_celsius{function="0200",sensor="0"}' 108 \
  'orvanes_temperature_celsius{function="0123",sensor="0"}' 54 \
  'orvanes_transceiver_temperature_celsius{function="0400",connector="0"}' 41 \
  'orvanes_pcie_link_width_lanes{function="0123"}' 4 \
  'orvanes_multipath_path_sets{director="0",state="degraded"}' 1 \
  'count(orvanes_function_info)' 4
# The rules file is loaded and its rules see the series: the hot sensor's alert is pending.
wait_for "OrvanesTemperatureHigh pending for function 0200" 30 \
  value_is 'ALERTS{alertname="OrvanesTemperatureHigh",function="0200",sensor="0"}' 1

# ---- a port goes down ---------------------------------------------------------------------------
# The stand-in keeps changes in its state file, a JSON merge patch over the inventory (arrays are
# replaced whole): the function's ports with port 0 offline.
jq '{Adapters: {"0123": {Function: {Ports: (.Adapters["0123"].Function.Ports
      | .[0].PortStateNum = 4 | .[0].PortState = "Offline")}}}}' "$inventory" >"$state.new"
mv "$state.new" "$state"
wait_for "orvanes_port_up of port 0 of function 0123 falls to 0" 60 \
  value_is 'orvanes_port_up{function="0123",port="0"}' 0
# It was up before: the port-down alert is pending.
wait_for "OrvanesPortDown pending for port 0 of function 0123" 30 \
  value_is 'ALERTS{alertname="OrvanesPortDown",function="0123",port="0"}' 1
check 'orvanes_port_up{function="0400",port="0"}' 1

# The scrapes were counted as requests of the service.
[ -n "$(query 'orvanes_http_requests_total{method="GET",status="200"}')" ] ||
  fail "no orvanes_http_requests_total{method=\"GET\",status=\"200\"}"
echo "PASS"
