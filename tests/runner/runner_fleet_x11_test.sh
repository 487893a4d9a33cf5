#!/usr/bin/env bash
# The fleet page in the runner, on a real X server (Xvfb) under openbox, with its own session bus
# and secret service (gnome-keyring, a keyring of the test's own), against three real services
# (orvanesd with the stand-in library) on loopback addresses 127.0.0.2, .3 and .4 that answer the
# SSDP search on a private port:
# - the search finds all three; the two with certificates of their own are shown untrusted, the
#   one whose certificate the user's authority signed (authority.pem in the runner's configuration)
#   is trusted without asking;
# - "Trust this certificate" (clicked where the probe says the button is) pins each, in the
#   secret service;
# - "Sign in to all" with "keep" checked signs in to every host; the logins are in the secret
#   service under the runner's schema, and in no plain file;
# - a host added by address (nothing answers there) is remembered in hosts.json;
# - after a restart of the runner, with one service restarted with another certificate: the kept
#   sign-ins are used without asking, the host added by address is listed again, the changed
#   certificate is refused with its warning while the others are read; trusting the new
#   certificate pins it in place of the old one.
# Screen shots of the fleet page: ORVANES_TEST_OUT/runner-fleet*.png. Exits 77 (skipped) only when
# no X server or secret service can be started here.
set -uo pipefail
EXE=${ORVANES_DESKTOP_EXE:?}
OUT=${ORVANES_TEST_OUT:?}
STAGE=${ORVANES_STAGE_DIR:?}
mkdir -p "$OUT"
# shellcheck source=x11_session.sh
. "$(dirname "$0")/x11_session.sh"

if [ "${1:-}" != --inner ]; then
  x11_need_tools "the runner's fleet page cannot be run here" \
    Xvfb openbox dbus-run-session dbus-send xprop xdotool python3 openssl gnome-keyring-daemon secret-tool
  for f in orvanesd libpelk.so pelk sample-inventory.json; do
    [ -e "$STAGE/$f" ] || { echo "FAIL: $STAGE/$f is missing (build the service first)"; exit 1; }
  done
  x11_start_display fleet-x11
  export STAGE
  dbus-run-session -- "$0" --inner
  rc=$?
  [ "$rc" != 0 ] && [ "$rc" != 77 ] && x11_show_logs "$WORK"/*.log "$WORK"/svc-*/orvanesd.log
  exit $rc
fi

# ---- inside the session bus, with DISPLAY set
x11_inner_begin
die() { echo "FAIL: $*"; exit 1; }
PROBE_WAIT=$(dirname "$0")/probe_wait.py
x11_start_openbox
x11_start_keyring
secrets_up || { echo "SKIP: gnome-keyring-daemon did not take the secret service's name:"; cat "$WORK/keyring.log"; exit 77; }

# ---- certificates: one of its own for .2 and .3 (and a second one for .3), one signed by the
# test's authority for .4
ssl() { openssl "$@" 2>>"$WORK/openssl.log" >/dev/null || die "openssl $1 failed"; }
P12_PW="fleet-$$-$RANDOM"
printf '%s' "$P12_PW" >"$WORK/p12pw"
ssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Fleet Test Authority" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -keyout "$WORK/ca.key" -out "$WORK/ca.pem"
own_cert() {  # own_cert NAME ADDRESS: a certificate of its own, as a service's first start makes
  ssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=$2" \
    -addext "subjectAltName=IP:$2" -keyout "$WORK/$1.key" -out "$WORK/$1.pem"
}
ca_cert() {  # ca_cert NAME ADDRESS: signed by the test's authority for ADDRESS
  ssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$2" \
    -keyout "$WORK/$1.key" -out "$WORK/$1.csr"
  printf 'subjectAltName=IP:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$2" >"$WORK/$1.ext"
  ssl x509 -req -in "$WORK/$1.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" -CAcreateserial -days 2 \
    -extfile "$WORK/$1.ext" -out "$WORK/$1.pem"
}
fp() { openssl x509 -in "$WORK/$1.pem" -noout -fingerprint -sha256 | sed 's/.*=//'; }
own_cert a 127.0.0.2
own_cert b 127.0.0.3
own_cert b2 127.0.0.3
ca_cert c 127.0.0.4

# ---- the services: same port on three loopback addresses, one SSDP port
free_port() {
  python3 -c 'import socket,sys; s=socket.socket(socket.AF_INET, getattr(socket, sys.argv[1])); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' "$1"
}
PORT=$(free_port SOCK_STREAM)
SSDP_PORT=$(free_port SOCK_DGRAM)
USER_NAME=admin
PASSWORD="Fleet-pw-$$-$RANDOM"
printf '%s:%s\n' "$USER_NAME" "$(printf '%s' "$PASSWORD" | openssl passwd -6 -stdin)" >"$WORK/pelk_users"
chmod 600 "$WORK/pelk_users"
A="127.0.0.2:$PORT" B="127.0.0.3:$PORT" C="127.0.0.4:$PORT" GONE="127.0.0.9:$PORT"

install_service() {  # install_service N ADDRESS CERT
  local d="$WORK/svc-$1"
  mkdir -p "$d/bin" "$d/etc" "$d/state" "$d/tmp" "$d/root/etc"
  for f in orvanesd libpelk.so pelk sample-inventory.json; do
    ln "$STAGE/$f" "$d/bin/$f" 2>/dev/null || cp -p "$STAGE/$f" "$d/bin/$f"
  done
  printf 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nNAME="Debian GNU/Linux"\nVERSION_ID="12"\nID=debian\n' \
    >"$d/root/etc/os-release"
  use_cert "$1" "$3"
}
use_cert() {  # use_cert N CERT: the service's server.p12
  ssl pkcs12 -export -inkey "$WORK/$2.key" -in "$WORK/$2.pem" -passout "file:$WORK/p12pw" \
    -out "$WORK/svc-$1/bin/server.p12"
}
declare -A SVC_PID
start_service() {  # start_service N ADDRESS
  local d="$WORK/svc-$1"
  env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$d" LANG=C.UTF-8 \
    ORVANES_PORT="$PORT" ORVANES_BIND="$2" ORVANES_SSDP_PORT="$SSDP_PORT" \
    ORVANES_ETC_DIR="$d/etc" ORVANES_STATE_DIR="$d/state" ORVANES_TMP_DIR="$d/tmp" ORVANES_HOST_ROOT="$d/root" \
    ORVANES_P12_PASSWORD_FILE="$WORK/p12pw" ORVANES_TOKEN_KEY="fleet-token-key-$1-0123456789abcdef0123456789" \
    ORVANES_CLIENT_SECRET="fleet-client-secret-$1-0123456789" \
    PELK_USERS_FILE="$WORK/pelk_users" PELK_SIM_STATE="$d/pelk_state.json" PELK_SIM_INVENTORY="$d/bin/sample-inventory.json" \
    ASAN_OPTIONS=detect_leaks=0 "$d/bin/orvanesd" >>"$d/orvanesd.log" 2>&1 </dev/null &
  SVC_PID[$1]=$!
  PIDS+=($!)
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/$2/$PORT") 2>/dev/null && return 0
    kill -0 "${SVC_PID[$1]}" 2>/dev/null || break
    sleep 0.05
  done
  die "the service on $2:$PORT did not start"
}
install_service a 127.0.0.2 a
install_service b 127.0.0.3 b
install_service c 127.0.0.4 c
start_service a 127.0.0.2
start_service b 127.0.0.3
start_service c 127.0.0.4
echo "services: $A $B $C (SSDP port $SSDP_PORT)"

# The runner trusts what the test's authority signed for the host it names.
mkdir -p "$XDG_CONFIG_HOME/orvanes-desktop"
cp "$WORK/ca.pem" "$XDG_CONFIG_HOME/orvanes-desktop/authority.pem"

# ---- the runner
export GDK_BACKEND=x11 ORVANES_SSDP_PORT="$SSDP_PORT"
RUNNER=
W=
start_runner() {  # start_runner PROBE SCREENSHOT
  ORVANES_DESKTOP_PROBE="$1" ORVANES_DESKTOP_SCREENSHOT="$2" "$EXE" >>"$WORK/runner.log" 2>&1 &
  RUNNER=$!
  PIDS+=($RUNNER)
  W=
  for _ in $(seq 300); do
    W=$(xdotool search --onlyvisible --name '^Orvane Storage$' 2>/dev/null | head -n1)
    [ -n "$W" ] && break
    sleep 0.1
  done
  [ -n "$W" ] || die "no runner window appeared"
}
stop_runner() {
  kill "$RUNNER" 2>/dev/null
  wait "$RUNNER" 2>/dev/null
  for _ in $(seq 50); do [ -z "$(xdotool search --onlyvisible --name '^Orvane Storage$' 2>/dev/null)" ] && break; sleep 0.1; done
}
PROBE=
wait_for() {  # wait_for [--control KEY | --state HOST=STATE]... : until the probe shows them
  "$PROBE_WAIT" --pid "$RUNNER" --limit 45 "$@" "$PROBE"
}
wait_text() {  # wait_text TEXT...: until the page's text holds every TEXT
  "$PROBE_WAIT" --pid "$RUNNER" --limit 45 "$PROBE" "$@"
}
click() {  # click KEY: a left click at the center of the control the probe names
  local at
  at=$("$PROBE_WAIT" --pid "$RUNNER" --center "$1" "$PROBE") || return 1
  # shellcheck disable=SC2086
  xdotool mousemove --window "$W" $at click 1
}
type_into() {  # type_into KEY TEXT: the field focused, emptied and typed, until it holds TEXT
  # (a password field: as many characters); keys sent before the field has the focus, or lost
  # on a busy machine, make it try again.
  local want try
  want=$(python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$2")
  for try in 1 2 3; do
    click "$1" || continue
    until_py "page['controls'].get('$1', {}).get('focused') is True" || continue
    xdotool key --clearmodifiers ctrl+a BackSpace
    xdotool type --delay 15 "$2"
    until_py "page['controls'].get('$1', {}).get('typed') in ($want, len($want))" && return 0
  done
  return 1
}
probe_py() {  # probe_py PYTHON-EXPRESSION: true when it holds for the probe's page (as `page`)
  python3 -c 'import json,sys; page=json.load(open(sys.argv[1]))["page"]; sys.exit(0 if eval(sys.argv[2]) else 1)' "$PROBE" "$1" 2>/dev/null
}
until_py() {  # until_py PYTHON-EXPRESSION: waits (up to 10 s) until probe_py holds
  for _ in $(seq 100); do probe_py "$1" && return 0; sleep 0.1; done
  return 1
}

PROBE="$WORK/probe1.json"
start_runner "$PROBE" "$OUT/runner-fleet.png"
check "the first page is the fleet page" wait_for --control '#fleet' --control '#fleet-search'
check "the search finds the three services; .2 and .3 untrusted, .4 trusted through the authority" \
  wait_for --state "$A=untrusted" --state "$B=untrusted" --state "$C=signin"
check "the fingerprints of the new certificates are shown" wait_text "$(fp a)" "$(fp b)"
check "the authority's trust is said on .4's row" wait_text "vouched for by your authority"

for key in "$A" "$B"; do
  check "trust $key (click on its button)" click "[data-trust=$key]"
  check "$key is trusted: asks for a sign-in" wait_for --state "$key=signin"
done
check "the pins are in the secret service" \
  test "$(secret-tool lookup service "$A" kind pin)/$(secret-tool lookup service "$B" kind pin)" = "$(fp a)/$(fp b)"
check "no pin for the host the authority vouches for" test -z "$(secret-tool lookup service "$C" kind pin)"

# Sign in to all, keeping the logins.
check "open the sign-in of every host" click '#fleet-signin-all'
check "the sign-in form shows" wait_for --control '#fleet-user' --control '#fleet-password' --control '#fleet-keep'
check "type the user name" type_into '#fleet-user' "$USER_NAME"
check "type the password" type_into '#fleet-password' "$PASSWORD"
probe_py 'page["controls"]["#fleet-keep"].get("checked")' || click '#fleet-keep'
check "keep the logins is checked" until_py 'page["controls"]["#fleet-keep"].get("checked") is True'
check "submit the sign-in" click '#fleet-signin-submit'
check "every host is signed in and read" wait_for --state "$A=ok" --state "$B=ok" --state "$C=ok"
for key in "$A" "$B" "$C"; do
  login=$(secret-tool lookup service "$key" kind login)
  check "the login of $key is kept in the secret service" python3 -c '
import json, sys
v = json.loads(sys.argv[1])
sys.exit(0 if v.get("user") == sys.argv[2] and v.get("password") == sys.argv[3] else 1)' "$login" "$USER_NAME" "$PASSWORD"
done
check "the kept login is an item of the runner's schema" \
  bash -c "secret-tool search --all service '$A' kind login 2>&1 | grep -q '^schema = com.tarvikor.orvanes.desktop.Credential$'"

# A host added by address, where nothing answers: remembered, shown unreachable.
check "add a host by address" type_into '#fleet-add-host' "$GONE"
check "press Add" click '#fleet-add'
check "the added host is listed and unreachable" wait_for --state "$GONE=unreachable"
HOSTS_FILE="$XDG_CONFIG_HOME/orvanes-desktop/hosts.json"
for _ in $(seq 50); do grep -q "127.0.0.9" "$HOSTS_FILE" 2>/dev/null && break; sleep 0.1; done
check "the added host is remembered in hosts.json" python3 -c '
import json, sys
hosts = json.load(open(sys.argv[1]))["hosts"]
sys.exit(0 if {"url": "https://" + sys.argv[2], "added": True} in hosts else 1)' "$HOSTS_FILE" "$GONE"
check "hosts.json is the user's alone (mode 600)" test "$(stat -c %a "$HOSTS_FILE")" = 600
sleep 0.5  # the screen shot of the last probe write
cp "$OUT/runner-fleet.png" "$OUT/runner-fleet-signed-in.png" 2>/dev/null

# Secrets only in the secret service: no file of the runner's HOME holds the password in the
# clear (the keyring's own file is encrypted).
check "the password is in no plain file" bash -c "! grep -rqF -- '$PASSWORD' '$HOME'"

# ---- restart: .3 comes back with another certificate
stop_runner
kill "${SVC_PID[b]}" 2>/dev/null
wait "${SVC_PID[b]}" 2>/dev/null
use_cert b b2
start_service b 127.0.0.3
PROBE="$WORK/probe2.json"
start_runner "$PROBE" "$OUT/runner-fleet.png"
check "after a restart: kept sign-ins used without asking, the changed certificate refused, the added host listed again" \
  wait_for --state "$A=ok" --state "$C=ok" --state "$B=changed" --state "$GONE=unreachable"
check "the changed certificate's warning is shown" wait_text "The certificate changed since you trusted it"
check "the new certificate's fingerprint is shown" wait_text "$(fp b2)"
check "no sign-in was asked for" probe_py '"#fleet-signin" not in page["controls"]'
for key in "$A" "$B" "$C"; do
  check "the login of $key is still in the secret service" \
    bash -c "secret-tool lookup service '$key' kind login | grep -qF -- '\"user\"'"
done
check "the old pin is kept until the user trusts the new certificate" test "$(secret-tool lookup service "$B" kind pin)" = "$(fp b)"
sleep 0.5
cp "$OUT/runner-fleet.png" "$OUT/runner-fleet-changed.png" 2>/dev/null
check "trust the new certificate" click "[data-trust=$B]"
check "the host is read again with its kept login" wait_for --state "$B=ok"
check "the new certificate is pinned in place of the old one" test "$(secret-tool lookup service "$B" kind pin)" = "$(fp b2)"
stop_runner
rm -f "$OUT/runner-fleet.png"
exit $fail
