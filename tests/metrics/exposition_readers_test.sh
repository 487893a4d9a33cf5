#!/bin/bash
# Every GET /metrics answer the service gives, read by strict readers: the staged orvanesd with
# the stand-in library and its sample inventory, with the interface scan over a fixture host
# (ORVANES_DISC_METHOD=3, ORVANES_HOST_ROOT, fake host tools first on PATH), and with a library
# that fails every call. Each answer is scraped in both forms (Prometheus text 0.0.4 and
# OpenMetrics 1.0.0) and read by
#  - promtool check metrics (Prometheus's own parser and linter): no error, no lint problem;
#  - the Python Prometheus client's parsers, and our own rules on top (expo_check.py): one
#    label-name set per metric, no repeated series, no kind="total" beside its parts, canonical
#    "le", UNIT lines, the same series in both forms.
#   exposition_readers_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
src=$(cd "${2:?source folder}" && pwd)
stage=$build/bin
python=/usr/bin/python3

if ! command -v promtool >/dev/null 2>&1; then
  echo "SKIP: promtool is not installed (Debian package prometheus; scripts/install-deps.sh adds it)"
  exit 77
fi
if ! "$python" -c 'import prometheus_client.openmetrics.parser' 2>/dev/null; then
  echo "SKIP: the Python Prometheus client is not installed (Debian package python3-prometheus-client; scripts/install-deps.sh adds it)"
  exit 77
fi
for f in orvanesd libpelk.so pelk sample-inventory.json; do
  [ -e "$stage/$f" ] || { echo "missing $stage/$f: build orvanesd, pelk and pelk_tool first" >&2; exit 1; }
done

mkdir -p "$build/tests"
tmp=$(mktemp -d "$build/tests/expo-readers.XXXXXX")
svc_pid=""
stop_service() {
  if [ -n "$svc_pid" ]; then
    kill "$svc_pid" 2>/dev/null || true
    wait "$svc_pid" 2>/dev/null || true
    svc_pid=""
  fi
}
cleanup() {
  stop_service
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

free_port() {
  python3 -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# ---- what every run shares: certificate, the scraping user ---------------------------------------
mkdir -p "$tmp/bin"
for f in orvanesd libpelk.so pelk; do
  ln "$stage/$f" "$tmp/bin/$f" 2>/dev/null || cp "$stage/$f" "$tmp/bin/$f"
done
openssl rand -hex 16 >"$tmp/p12_password"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=localhost" -addext "subjectAltName=IP:127.0.0.1" \
  -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null
openssl pkcs12 -export -name orvanes -inkey "$tmp/key.pem" -in "$tmp/cert.pem" \
  -passout "file:$tmp/p12_password" -out "$tmp/bin/server.p12"
password=$(openssl rand -hex 12)
printf 'prometheus:%s\n' "$(printf '%s' "$password" | openssl passwd -6 -stdin)" >"$tmp/users"

# ---- the fixture host of the interface scan ----------------------------------------------------
# A Mellanox adapter (link up at 100 Gb/s, a x8 link in a x16 slot, error counters), an Intel
# adapter the scan does not list, and the loopback; fake host tools that answer for them.
host=$tmp/host
make_host() {
  local net=$host/root/sys/class/net dev=$host/root/sys/devices/0000:3b:00.0
  mkdir -p "$net/ens1f0/statistics" "$net/lo/statistics" "$net/eno1/statistics" "$dev" \
    "$host/root/sys/devices/0000:00:1f.6" "$host/bin"
  printf '0c:42:a1:00:00:01\n' >"$net/ens1f0/address"
  printf 'up\n' >"$net/ens1f0/operstate"
  printf '100000\n' >"$net/ens1f0/speed"
  local k v
  while read -r k v; do printf '%s\n' "$v" >"$net/ens1f0/statistics/$k"; done <<'EOF'
rx_bytes 123456
rx_packets 1000
tx_bytes 654321
tx_packets 900
rx_errors 7
rx_crc_errors 2
rx_length_errors 1
rx_dropped 4
tx_errors 0
tx_dropped 0
EOF
  while read -r k v; do printf '%s\n' "$v" >"$dev/$k"; done <<'EOF'
vendor 0x15b3
device 0x1017
subsystem_vendor 0x1f3a
subsystem_device 0x0202
class 0x020000
revision 0x01
current_link_speed 8.0 GT/s PCIe
max_link_speed 8.0 GT/s PCIe
current_link_width 8
max_link_width 16
EOF
  ln -s ../../../devices/0000:3b:00.0 "$net/ens1f0/device"
  printf '00:1b:21:00:00:03\n' >"$net/eno1/address"
  printf 'up\n' >"$net/eno1/operstate"
  printf '1000\n' >"$net/eno1/speed"
  printf '0x8086\n' >"$host/root/sys/devices/0000:00:1f.6/vendor"
  printf '0x1533\n' >"$host/root/sys/devices/0000:00:1f.6/device"
  ln -s ../../../devices/0000:00:1f.6 "$net/eno1/device"
  printf '00:00:00:00:00:00\n' >"$net/lo/address"
  printf 'unknown\n' >"$net/lo/operstate"
  # Host tools: answers for the adapters, exit 1 for everything else.
  cat >"$host/bin/ethtool" <<'EOF'
#!/bin/sh
case "$*" in
  "-i ens1f0") printf 'driver: mlx5_core\nversion: 5.15.0\nfirmware-version: 16.35.2000\nbus-info: 0000:3b:00.0\nsupports-statistics: yes\n';;
  "-P ens1f0") echo "Permanent address: 0c:42:a1:00:00:01";;
  "-i eno1") printf 'driver: igb\nbus-info: 0000:00:1f.6\n';;
  "-P eno1") echo "Permanent address: 00:1b:21:00:00:03";;
  *) exit 1;;
esac
EOF
  cat >"$host/bin/mget_temp" <<'EOF'
#!/bin/sh
[ "$*" = "-d 0000:3b:00.0" ] && { echo 61; exit 0; }
exit 1
EOF
  cat >"$host/bin/mlxvpd" <<'EOF'
#!/bin/sh
[ "$*" = "-d 0000:3b:00.0" ] && { echo "  SN             Serial Number           MT2012X0001"; exit 0; }
exit 1
EOF
  local t
  for t in flint lspci ifconfig nmcli mlxlink ip; do printf '#!/bin/sh\nexit 1\n' >"$host/bin/$t"; done
  chmod +x "$host/bin"/*
}
make_host

# ---- one run: start the service, scrape both forms, read them ----------------------------------
# run NAME [VAR=VALUE ...]: the service with the extra environment; answers in $tmp/NAME.*.
run() {
  local name=$1
  shift
  local port ssdp_port
  port=$(free_port)
  ssdp_port=$(free_port)
  mkdir -p "$tmp/$name/etc" "$tmp/$name/tmp"
  env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$tmp" \
    ORVANES_PORT="$port" ORVANES_BIND=127.0.0.1 ORVANES_SSDP_PORT="$ssdp_port" \
    ORVANES_ETC_DIR="$tmp/$name/etc" ORVANES_TMP_DIR="$tmp/$name/tmp" \
    ORVANES_P12_PASSWORD_FILE="$tmp/p12_password" \
    ORVANES_TOKEN_KEY="$(openssl rand -hex 32)" ORVANES_CLIENT_SECRET="$(openssl rand -hex 24)" \
    ORVANES_METRICS_CACHE=0 \
    PELK_SIM_INVENTORY="$stage/sample-inventory.json" PELK_SIM_STATE="$tmp/$name/state.json" \
    PELK_USERS_FILE="$tmp/users" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "$@" "$tmp/bin/orvanesd" >"$tmp/$name/orvanesd.log" 2>&1 &
  svc_pid=$!
  local base=https://127.0.0.1:$port end=$((SECONDS + 60))
  until [ "$(curl -s -o /dev/null -w '%{http_code}' --cacert "$tmp/cert.pem" "$base/api/v1")" = 200 ]; do
    if ! kill -0 "$svc_pid" 2>/dev/null || [ $SECONDS -ge $end ]; then
      tail -n 20 "$tmp/$name/orvanesd.log" >&2
      fail "$name: orvanesd did not answer"
      stop_service
      return
    fi
    sleep 0.2
  done
  local scrape=(curl -sS --fail --cacert "$tmp/cert.pem" -u "prometheus:$password")
  "${scrape[@]}" -H 'accept: text/plain;version=0.0.4' "$base/metrics" >"$tmp/$name.prom" ||
    fail "$name: scrape of the text form failed"
  "${scrape[@]}" -H 'accept: application/openmetrics-text;version=1.0.0' "$base/metrics" \
    >"$tmp/$name.om" || fail "$name: scrape of the OpenMetrics form failed"
  stop_service

  echo "== $name: promtool check metrics"
  local out
  if ! out=$(promtool check metrics <"$tmp/$name.prom" 2>&1) || [ -n "$out" ]; then
    printf '%s\n' "$out"
    fail "$name: promtool check metrics reported problems"
  fi
  echo "== $name: Python client parsers and our own rules"
  "$python" "$src/tests/metrics/expo_check.py" "$tmp/$name.prom" "$tmp/$name.om" ||
    fail "$name: expo_check.py reported problems"
}

# expect NAME LINE...: each line is in the text answer of run NAME.
expect() {
  local name=$1 line
  shift
  [ -f "$tmp/$name.prom" ] || return 0
  for line in "$@"; do
    grep -qxF -- "$line" "$tmp/$name.prom" || fail "$name: no line '$line'"
  done
}

run inventory
expect inventory 'orvanes_port_up{function="0400",port="1"} 0' \
  'orvanes_multipath_diagnostic_issues{director="0",key="mpPsStatus"} 1'

run os-scan ORVANES_DISC_METHOD=3 ORVANES_HOST_ROOT="$host/root" PATH="$host/bin:/usr/local/bin:/usr/bin:/bin"
# The adapter found only by the interface scan has its series beside the native ones.
expect os-scan 'orvanes_port_up{function="0c42a1000001",port="0"} 1' \
  'orvanes_port_link_rate_bytes_per_second{function="0c42a1000001",port="0"} 12500000000' \
  'orvanes_phy_network_errors_total{function="0c42a1000001",phy="0",direction="rx",kind="crc"} 2' \
  'orvanes_phy_network_errors_all_total{function="0c42a1000001",phy="0",direction="rx"} 7' \
  'orvanes_pcie_link_width_lanes{function="0c42a1000001"} 8' \
  'orvanes_port_up{function="0123",port="0"} 1'
grep -q 'function="001b21000003"' "$tmp/os-scan.prom" && fail "os-scan: the unsupported adapter has series"

# The stand-in's state file holds no JSON: every library call fails.
mkdir -p "$tmp/errors"
printf '{not json' >"$tmp/errors/state.json"
run errors
expect errors 'orvanes_collect_errors_total{scope="list"} 1' \
  'orvanes_collect_errors_total{scope="multipath"} 1'

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "PASS"
