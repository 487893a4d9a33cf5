#!/usr/bin/env bash
# Wrong-password flood: while FLOOD requests with a wrong Basic password run at once against
# GET /api/v1/AuthGrant (each would start the credential tool), the open API root
# GET /api/v1 is timed on fresh connections. Reports the root's p50 and worst time (TLS
# handshake included, curl's time_total) and what the flood got back.
#   bench/authflood/run.sh [build dir]     FLOOD=200 PROBES=30
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
FLOOD=${FLOOD:-200}
PROBES=${PROBES:-30}
. bench/native/service.sh
svc_setup "$BUILD"
svc_start

# The flood: FLOOD curl processes at once, each one request with a wrong password.
printf 'user = "%s:%s"\n' "$BENCH_USER" "wrong-password" >"$WORK/curl-wrong"
mkdir -p "$WORK/flood"
for i in $(seq "$FLOOD"); do
  curl -sk -o /dev/null -w '%{http_code}\n' -K "$WORK/curl-wrong" "$SVC_URL/api/v1/AuthGrant" \
    >"$WORK/flood/$i" 2>/dev/null &
done

# Meanwhile, the root on fresh connections.
: >"$WORK/probes"
for i in $(seq "$PROBES"); do
  curl -sk -o /dev/null -w '%{http_code} %{time_total}\n' "$SVC_URL/api/v1" >>"$WORK/probes" || true
done
wait $(jobs -p | grep -v "^$SVC_PID\$") 2>/dev/null || true

python3 - "$WORK/probes" "$WORK/flood" <<'PY'
import os, sys
probes = [l.split() for l in open(sys.argv[1]) if l.strip()]
times = sorted(float(t) * 1000 for c, t in probes if c == "200")
codes = {}
for f in os.listdir(sys.argv[2]):
    c = open(os.path.join(sys.argv[2], f)).read().strip() or "none"
    codes[c] = codes.get(c, 0) + 1
if times:
    print(f"root GET during the flood: {len(times)}/{len(probes)} answered 200, "
          f"p50 {times[len(times)//2]:.1f} ms, worst {times[-1]:.1f} ms")
else:
    print("root GET during the flood: no 200 answer")
print("flood answers: " + ", ".join(f"{k}: {v}" for k, v in sorted(codes.items())))
PY
