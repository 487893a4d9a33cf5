#!/usr/bin/env bash
# What the role check and the entity tag cost: GET /api/v1 (no sign-in) and GET of one PCIe
# function (Basic sign-in, role looked up, ETag computed) against a baseline build of the
# service, both with the stand-in library, measured by wrk in turn (keep-alive, 1 thread).
#   bench/roles/run.sh <build dir> <baseline build dir>   DURATION=5s CONNECTIONS=8 ROUNDS=3
# Prints requests/s of each round and the median ratio service/baseline per path.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:?build dir}
BASE=${2:?baseline build dir}
DURATION=${DURATION:-5s}
CONNECTIONS=${CONNECTIONS:-8}
ROUNDS=${ROUNDS:-3}
for tool in wrk openssl curl python3; do
  command -v "$tool" >/dev/null || { echo "roles: $tool is missing (make bench installs it)" >&2; exit 1; }
done
WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT
umask 077
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
free_udp_port() { python3 -c 'import socket; s=socket.socket(type=socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

openssl rand -hex 16 >"$WORK/p12pass"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost \
  -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$WORK/key.pem" -in "$WORK/cert.pem" -passout "file:$WORK/p12pass" \
  -out "$WORK/server.p12"
echo "bench:$(openssl passwd -6 bench-pass)" >"$WORK/users"
HOST=$(hostname)
AUTH="Authorization: Basic $(printf 'bench:bench-pass' | base64)"

# start NAME BUILD: a private installation of BUILD's service; sets URL_<NAME>.
start() {
  local name=$1 build=$2 dir=$WORK/$1 port
  mkdir -p "$dir/bin" "$dir/etc" "$dir/tmp"
  cp "$build/bin/orvanesd" "$dir/bin/"
  # The stand-in library and tool of the build measured, for both (the baseline may lack them).
  for f in libpelk.so pelk; do cp "$BUILD/bin/$f" "$dir/bin/"; done
  cp "$WORK/server.p12" "$dir/bin/"
  port=$(free_port)
  ORVANES_PORT=$port ORVANES_BIND=127.0.0.1 ORVANES_SSDP_PORT=$(free_udp_port) \
  ORVANES_ETC_DIR=$dir/etc ORVANES_TMP_DIR=$dir/tmp ORVANES_P12_PASSWORD_FILE=$WORK/p12pass \
  ORVANES_TOKEN_KEY=$(openssl rand -hex 32) ORVANES_CLIENT_SECRET=$(openssl rand -hex 24) \
  PELK_USERS_FILE=$WORK/users PELK_SIM_INVENTORY=$PWD/native-sim/inventory/sample-inventory.json \
  PELK_SIM_STATE=$dir/state.json \
    "$dir/bin/orvanesd" >"$dir/log" 2>&1 &
  PIDS+=($!)
  printf -v "URL_$name" 'https://127.0.0.1:%s' "$port"
  for _ in $(seq 1 300); do curl -sk -o /dev/null "https://127.0.0.1:$port/api/v1" && return; sleep 0.1; done
  echo "roles: $name did not answer" >&2; cat "$dir/log" >&2; exit 1
}
start new "$BUILD"
start base "$BASE"

rps() {  # rps URL -> requests/s
  wrk -t1 -c"$CONNECTIONS" -d"$DURATION" -H "$AUTH" "$1" | awk '/^Requests\/sec:/ {print $2}'
}
for path in /api/v1 "/api/v1/Systems/$HOST/PcieFunctions/0123"; do
  code=$(curl -sk -o /dev/null -w '%{http_code}' -H "$AUTH" "$URL_new$path")
  [ "$code" = 200 ] || { echo "roles: $path answers $code" >&2; exit 1; }
  ratios=()
  for r in $(seq 1 "$ROUNDS"); do
    a=$(rps "$URL_new$path")
    b=$(rps "$URL_base$path")
    ratios+=("$(python3 -c "print(f'{$a/$b:.3f}')")")
    echo "$path round $r: service $a req/s, baseline $b req/s"
  done
  median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  echo "$path: median ratio service/baseline $median (rounds: ${ratios[*]})"
done
