# Sourced by the benchmark scripts: a throwaway deployment of orvanesd on a free loopback port.
#
#   svc_setup BUILD           checks the tools, makes $WORK (removed on exit) with the executable,
#                             libpelk.so and pelk side by side, a self-signed server.p12 and a
#                             users file holding one random login (crypt hash only)
#   svc_start [VAR=VALUE...]  starts the service with random secrets (extra environment allowed,
#                             e.g. PELK_SIM_INVENTORY=...) and waits until it answers; sets
#                             SVC_PID, SVC_URL (https://127.0.0.1:<port>)
#   svc_stop                  stops it (also done on exit)
#   svc_token                 registers a client and fetches a bearer token for the login: sets
#                             CLIENT_ID, TOKEN
#   wrk_script FILE HEADER... writes a wrk Lua script that sends the given "name: value" headers
#   wrk_run OUT ARGS...       runs wrk (ARGS include the URL), keeps its report in OUT, warns
#                             about non-2xx answers and socket errors
#   wrk_field OUT rps|p50|p99|requests
#                             one figure of a wrk report; latencies in microseconds
# Everything listens on and talks to 127.0.0.1 only. The login's password is kept in $WORK (mode
# 0600 under umask 077) and never appears on a command line.

SVC_PID=""
SVC_URL=""
WORK=""

_svc_cleanup() {
  svc_stop
  [ -n "$WORK" ] && rm -rf "$WORK"
}

svc_stop() {
  if [ -n "$SVC_PID" ]; then
    kill "$SVC_PID" 2>/dev/null || true
    wait "$SVC_PID" 2>/dev/null || true
    SVC_PID=""
  fi
}

_free_port() {
  python3 -c 'import socket,sys; s=socket.socket(type=int(sys.argv[1])); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()' "$1"
}

svc_setup() {
  local build=$1 tool
  for tool in wrk openssl curl python3; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (make bench installs it)" >&2; return 1; }
  done
  for tool in orvanesd libpelk.so pelk; do
    [ -e "$build/bin/$tool" ] || { echo "bench: $build/bin/$tool is missing; build first" >&2; return 1; }
  done
  umask 077
  WORK=$(mktemp -d)
  trap _svc_cleanup EXIT
  trap 'exit 130' INT TERM
  mkdir -p "$WORK/bin" "$WORK/etc" "$WORK/tmp"
  # A private installation: the executable with its library, tool and certificate beside it.
  for tool in orvanesd libpelk.so pelk; do
    ln "$build/bin/$tool" "$WORK/bin/$tool" 2>/dev/null || cp "$build/bin/$tool" "$WORK/bin/$tool"
  done
  openssl rand -hex 16 >"$WORK/p12pass"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost \
    -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>/dev/null
  openssl pkcs12 -export -inkey "$WORK/key.pem" -in "$WORK/cert.pem" -passout "file:$WORK/p12pass" \
    -out "$WORK/bin/server.p12"
  rm -f "$WORK/key.pem"
  openssl rand -hex 32 >"$WORK/token_key"
  openssl rand -hex 24 >"$WORK/client_secret"
  BENCH_USER=bench
  openssl rand -hex 12 >"$WORK/password"
  printf '%s:%s\n' "$BENCH_USER" "$(openssl passwd -6 -stdin <"$WORK/password")" >"$WORK/users"
  # curl reads the login from a config file, so the password stays off every command line.
  printf 'user = "%s:%s"\n' "$BENCH_USER" "$(cat "$WORK/password")" >"$WORK/curl-login"
}

# svc_start [VAR=VALUE...]
svc_start() {
  svc_stop
  local port
  port=$(_free_port 1)
  env ORVANES_PORT="$port" ORVANES_BIND=127.0.0.1 ORVANES_SSDP_PORT="$(_free_port 2)" \
    ORVANES_ETC_DIR="$WORK/etc" ORVANES_TMP_DIR="$WORK/tmp" \
    ORVANES_P12_PASSWORD_FILE="$WORK/p12pass" ORVANES_TOKEN_KEY_FILE="$WORK/token_key" \
    ORVANES_CLIENT_SECRET_FILE="$WORK/client_secret" PELK_USERS_FILE="$WORK/users" \
    PELK_SIM_STATE="$WORK/pelk-state.json" "$@" \
    ${SVC_WRAPPER:-} "$WORK/bin/orvanesd" >"$WORK/service.log" 2>&1 &
  SVC_PID=$!
  SVC_URL=https://127.0.0.1:$port
  local _
  for _ in $(seq 1 ${SVC_START_TRIES:-300}); do
    curl -sk -o /dev/null "$SVC_URL/api/v1" 2>/dev/null && return 0
    kill -0 "$SVC_PID" 2>/dev/null || { echo "bench: the service ended:" >&2; cat "$WORK/service.log" >&2; return 1; }
    sleep 0.1
  done
  echo "bench: the service did not answer" >&2
  return 1
}

svc_token() {
  local reg grant
  reg=$(curl -sk -X POST -H 'content-type: application/json' \
    -d '{"ClientType": "public", "ProductId": "orvanes", "ProductName": "Orvane Storage"}' \
    "$SVC_URL/api/v1/RegisterClient")
  CLIENT_ID=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["ClientId"])' <<<"$reg")
  # The form (with the password and the registration secret) goes to curl on standard input.
  grant=$(python3 - "$WORK/password" "$WORK/client_secret" "$CLIENT_ID" "$BENCH_USER" <<'PY' |
import sys, urllib.parse
pw = open(sys.argv[1]).read().strip()
secret = open(sys.argv[2]).read().strip()
print(urllib.parse.urlencode({"grant_type": "password", "scope": "global", "client_id": sys.argv[3],
                              "client_secret": secret, "username": sys.argv[4], "password": pw}), end="")
PY
    curl -sk -X POST -H 'content-type: application/x-www-form-urlencoded' --data-binary @- \
      "$SVC_URL/api/v1/AuthGrant")
  TOKEN=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["access_token"])' <<<"$grant") || {
    echo "bench: no token: $grant" >&2
    return 1
  }
}

# wrk_script FILE "name: value"...
wrk_script() {
  local file=$1 h
  shift
  : >"$file"
  for h in "$@"; do
    printf 'wrk.headers["%s"] = "%s"\n' "${h%%: *}" "${h#*: }" >>"$file"
  done
}

# wrk_run OUT ARGS...
wrk_run() {
  local out=$1
  shift
  wrk "$@" >"$out"
  if grep -q 'Non-2xx\|Socket errors' "$out"; then
    echo "bench: wrk reported errors:" >&2
    grep 'Non-2xx\|Socket errors' "$out" >&2
  fi
}

# wrk_field OUT rps|p50|p99|requests
wrk_field() {
  python3 - "$1" "$2" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
def us(v):
    m = re.fullmatch(r"([\d.]+)(us|ms|s|m)", v)
    return float(m.group(1)) * {"us": 1, "ms": 1e3, "s": 1e6, "m": 6e7}[m.group(2)]
if sys.argv[2] == "rps":
    print(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
elif sys.argv[2] == "requests":
    print(re.search(r"(\d+) requests in", text).group(1))
else:
    pct = {"p50": "50%", "p99": "99%"}[sys.argv[2]]
    print("%.0f" % us(re.search(r"^\s+" + pct + r"\s+(\S+)", text, re.M).group(1)))
PY
}
