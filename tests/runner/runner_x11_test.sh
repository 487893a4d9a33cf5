#!/usr/bin/env bash
# The runner on a real X server (Xvfb) under a real window manager (openbox) with its own session
# bus and secret service (gnome-keyring with a keyring of the test's own): the window's title,
# minimum and default size, a second start raising the first window, the entry-point arguments
# reaching the client in order, a service's certificate accepted and pinned in the secret service,
# and a service found by the SSDP search. Saves a screen shot of the window. Exits 77 (skipped)
# only when no X server can be started here.
set -uo pipefail
EXE=${ORVANES_DESKTOP_EXE:?}
OUT=${ORVANES_TEST_OUT:?}
mkdir -p "$OUT"
# shellcheck source=x11_session.sh
. "$(dirname "$0")/x11_session.sh"

if [ "${1:-}" != --inner ]; then
  x11_need_tools "no X display can be started" \
    Xvfb openbox dbus-run-session dbus-send xprop xdotool python3 gnome-keyring-daemon secret-tool
  x11_start_display x11
  dbus-run-session -- "$0" --inner
  rc=$?
  [ "$rc" != 0 ] && [ "$rc" != 77 ] && x11_show_logs "$WORK"/*.log
  exit $rc
fi

# ---- inside the session bus, with DISPLAY set
x11_inner_begin
x11_start_openbox
x11_start_keyring
check "secret service of the test's own keyring is on the session bus" secrets_up

# A TLS server with a self-signed certificate stands for a service met for the first time.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost \
  -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>/dev/null
FP=$(openssl x509 -in "$WORK/cert.pem" -noout -fingerprint -sha256 | sed 's/.*=//')
TLS_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
openssl s_server -quiet -accept "127.0.0.1:$TLS_PORT" -cert "$WORK/cert.pem" -key "$WORK/key.pem" -www \
  >"$WORK/s_server.log" 2>&1 </dev/null &
PIDS+=($!)
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$TLS_PORT") 2>/dev/null && break; sleep 0.1; done
SERVICE="https://127.0.0.1:$TLS_PORT"

export GDK_BACKEND=x11
# The runner rewrites its probe whenever what it shows changes; probe_wait.py waits for a state.
PROBE_WAIT=$(dirname "$0")/probe_wait.py
ORVANES_DESKTOP_PROBE="$WORK/probe.json" \
  ORVANES_DESKTOP_SCREENSHOT="$OUT/runner-x11.png" \
  "$EXE" "$SERVICE" "--flag=2" "third argument" >"$WORK/runner-a.log" 2>&1 &
A=$!
PIDS+=($A)

windows() { xdotool search --onlyvisible --name '^Orvane Storage$' 2>/dev/null; }
W=
for _ in $(seq 300); do W=$(windows | head -n1); [ -n "$W" ] && break; sleep 0.1; done
if [ -z "$W" ]; then
  echo "FAIL: no window titled \"Orvane Storage\" appeared"; cat "$WORK/runner-a.log"; exit 1
fi
echo "window: $W"

check "window title is \"Orvane Storage\"" bash -c "xprop -id $W _NET_WM_NAME | grep -q '= \"Orvane Storage\"'"
hints=$(xprop -id "$W" WM_NORMAL_HINTS)
echo "$hints"
check "minimum size hint 1100 by 820" grep -q 'program specified minimum size: 1100 by 820' <<<"$hints"
for _ in $(seq 50); do geo=$(xdotool getwindowgeometry "$W" | sed -n 's/.*Geometry: //p'); [ "$geo" = 1100x820 ] && break; sleep 0.1; done
check "default size 1100x820 (got $geo)" test "$geo" = 1100x820

# The window manager handles configure requests in order: once the move that follows the resize
# shows, the resize has been decided too.
pos() { xdotool getwindowgeometry "$W" | sed -n 's/.*Position: \([0-9]*,[0-9]*\).*/\1/p'; }
before=$(pos)
xdotool windowsize "$W" 600 400 windowmove "$W" 40 30
for _ in $(seq 100); do [ "$(pos)" != "$before" ] && break; sleep 0.05; done
check "the window manager took the move after the resize ($before -> $(pos))" test "$(pos)" != "$before"
geo=$(xdotool getwindowgeometry "$W" | sed -n 's/.*Geometry: //p')
check "cannot be made smaller than 1100x820 (got $geo)" test "${geo%x*}" -ge 1100 -a "${geo#*x}" -ge 820

# The service argument opens the service: its new certificate is shown with its fingerprint.
"$PROBE_WAIT" --pid "$A" "$WORK/probe.json" "New service certificate" "$FP"
check "probe written by the runner's test mode" test -s "$WORK/probe.json"
# Several checks of one probe in one interpreter (each start of python costs time).
python3 - "$WORK/probe.json" "$SERVICE" "$FP" <<'PY' || fail=1
import json, sys
p = json.load(open(sys.argv[1]))
service, fp = sys.argv[2], sys.argv[3]
page = p.get("page") or {}
checks = [
    ("X11 under openbox: plain title, no header bar",
     p["display"] == "x11" and p["windowTitle"] == "Orvane Storage" and p["headerBar"] is None),
    ("entry-point arguments reach the client in order",
     page.get("args") == [service, "--flag=2", "third argument"] and page.get("title") == "Orvane Storage"),
    ("service argument opened: new certificate shown with its SHA-256 fingerprint",
     "New service certificate" in page.get("text", "") and fp in page.get("text", "")),
]
for what, ok in checks:
    print(("ok: " if ok else "FAIL: ") + what)
sys.exit(0 if all(ok for _, ok in checks) else 1)
PY

# A second start raises the first window and opens no other.
xdotool windowminimize "$W"
for _ in $(seq 50); do xprop -id "$W" WM_STATE | grep -q Iconic && break; sleep 0.1; done
check "first window minimized before the second start" bash -c "xprop -id $W WM_STATE | grep -q Iconic"
timeout 30 "$EXE" "other" >"$WORK/runner-b.log" 2>&1
rc=$?
check "second start exits 0 (got $rc)" test "$rc" = 0
active() { xprop -root _NET_ACTIVE_WINDOW | sed -n 's/.*# //p'; }
for _ in $(seq 100); do
  xprop -id "$W" WM_STATE | grep -q 'window state: Normal' && [ "$(( $(active) ))" = "$((W))" ] && break
  sleep 0.05
done
check "still exactly one window" test "$(windows | wc -l)" = 1
check "first window raised (normal state)" bash -c "xprop -id $W WM_STATE | grep -q 'window state: Normal'"
active=$(active)
check "first window is the active window ($active)" test "$((active))" = "$((W))"
check "first runner still running" kill -0 "$A"

check "screen shot saved" test -s "$OUT/runner-x11.png"

# Accepting the certificate (a click on its button): the runner pins it and lets the client's own
# requests through to that service only; the TLS server answers them with a page that is not JSON.
kill "$A"
wait "$A" 2>/dev/null
for _ in $(seq 50); do [ -z "$(windows)" ] && break; sleep 0.1; done
ORVANES_DESKTOP_PROBE="$WORK/probe2.json" "$EXE" "$SERVICE" >"$WORK/runner-c.log" 2>&1 &
C=$!
PIDS+=($C)
W=
for _ in $(seq 300); do W=$(windows | head -n1); [ -n "$W" ] && break; sleep 0.1; done
# The certificate's page is laid out once its text shows; the click goes to the accept button's
# center as the runner's probe reports it.
check "certificate shown before accepting" "$PROBE_WAIT" --pid "$C" "$WORK/probe2.json" "New service certificate"
at=$("$PROBE_WAIT" --pid "$C" --center '#trust-accept' "$WORK/probe2.json")
echo "accept button at: $at"
# shellcheck disable=SC2086
xdotool mousemove --window "$W" $at click 1
"$PROBE_WAIT" --pid "$C" "$WORK/probe2.json" "Sign in to" "not JSON"
check "accepted certificate lets the client reach the service" python3 - "$WORK/probe2.json" <<'PY'
import json, sys
text = json.load(open(sys.argv[1]))["page"]["text"]
sys.exit(0 if "Sign in to" in text and "not JSON" in text and "cannot be reached" not in text else 1)
PY
pinned=$(secret-tool lookup service "127.0.0.1:$TLS_PORT" kind pin 2>/dev/null)
check "the accepted certificate is pinned in the secret service ($pinned)" test "$pinned" = "$FP"

# The search for services: a responder on a private SSDP port answers like a service bound to
# every address; the fleet page (the first page without a service argument) lists it with its
# host-name header, in a row for the address it answered from.
kill "${PIDS[-1]}" 2>/dev/null
wait "${PIDS[-1]}" 2>/dev/null
SSDP_PORT=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("0.0.0.0",0)); print(s.getsockname()[1])')
python3 - "$SSDP_PORT" >"$WORK/ssdp.log" 2>&1 <<'PY' &
import socket, struct, sys
port = int(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("", port))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, struct.pack("4s4s", socket.inet_aton("239.192.65.84"), socket.inet_aton("0.0.0.0")))
s.settimeout(60)
print("listening", flush=True)
while True:
    data, peer = s.recvfrom(4096)
    if b"ST: urn:tarvikor:service:orvanes-rest:1" not in data:
        continue
    s.sendto(("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=70\r\nEXT:\r\nLOCATION: https://0.0.0.0:40777/upnp\r\n"
              "ST: urn:tarvikor:service:orvanes-rest:1\r\nUSN: uuid:1::urn:tarvikor:service:orvanes-rest:1\r\n"
              "TARVIKOR-HOSTNAME: responder-host\r\n\r\n").encode(), peer)
    print("answered", peer, flush=True)
PY
PIDS+=($!)
for _ in $(seq 100); do grep -q listening "$WORK/ssdp.log" && break; sleep 0.05; done
ORVANES_SSDP_PORT=$SSDP_PORT ORVANES_DESKTOP_PROBE="$WORK/probe3.json" "$EXE" >"$WORK/runner-d.log" 2>&1 &
D=$!
PIDS+=($D)
"$PROBE_WAIT" --pid "$D" "$WORK/probe3.json" "responder-host"
check "service found by the SSDP search is listed by its host name" python3 - "$WORK/probe3.json" <<'PY'
import json, re, sys
page = json.load(open(sys.argv[1]))["page"]
rows = [k for k in page.get("hosts") or {} if k.endswith(":40777")]
print("rows: %s" % rows)
sys.exit(0 if "responder-host" in page["text"] and len(rows) == 1
         and re.fullmatch(r"(?!0\.0\.0\.0)[0-9.]+:40777", rows[0]) else 1)
PY
exit $fail
