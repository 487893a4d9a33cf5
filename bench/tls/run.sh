#!/usr/bin/env bash
# TLS check by testssl.sh: the service's HTTPS port on loopback, with the certificate an
# installation has (self-signed, EC P-256). Prints every finding testssl.sh rates LOW or worse,
# and fails when it reports a vulnerability or a finding rated HIGH or CRITICAL. Findings that a
# self-signed certificate on a loopback address brings with it (untrusted chain, no OCSP, CRL, CAA
# or Certificate Transparency) are expected and listed apart. Takes several minutes (testssl.sh
# runs thousands of handshakes and waits out each probe the server does not answer).
#   bench/tls/run.sh [build dir]      FULL=1 runs every check (slower; default: --fast)
# Exit code 77 when testssl.sh is not installed (apt-get install testssl.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
EXE=$BUILD/bin/orvanesd
TESTSSL=$(command -v testssl || command -v testssl.sh || true)
[ -n "$TESTSSL" ] || { echo "tls: testssl.sh is missing (apt-get install testssl.sh)" >&2; exit 77; }
for tool in openssl curl python3; do
  command -v "$tool" >/dev/null || { echo "tls: $tool is missing" >&2; exit 1; }
done
[ -x "$EXE" ] || { echo "tls: $EXE is missing; build first" >&2; exit 1; }

WORK=$(mktemp -d)
SVC_PID=""
cleanup() {
  [ -n "$SVC_PID" ] && kill "$SVC_PID" 2>/dev/null && wait "$SVC_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
umask 077

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
free_udp_port() { python3 -c 'import socket; s=socket.socket(type=socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

mkdir -p "$WORK/bin" "$WORK/etc" "$WORK/tmp"
ln "$EXE" "$WORK/bin/orvanesd" 2>/dev/null || cp "$EXE" "$WORK/bin/orvanesd"
openssl rand -hex 16 >"$WORK/p12pass"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 365 -subj /CN=localhost \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$WORK/key.pem" -in "$WORK/cert.pem" -passout "file:$WORK/p12pass" \
  -out "$WORK/bin/server.p12"

SVC_PORT=$(free_port)
ORVANES_PORT=$SVC_PORT ORVANES_BIND=127.0.0.1 ORVANES_SSDP_PORT=$(free_udp_port) \
ORVANES_ETC_DIR=$WORK/etc ORVANES_TMP_DIR=$WORK/tmp \
ORVANES_P12_PASSWORD_FILE=$WORK/p12pass ORVANES_TOKEN_KEY=$(openssl rand -hex 32) \
ORVANES_CLIENT_SECRET=$(openssl rand -hex 24) \
  "$WORK/bin/orvanesd" >"$WORK/service.log" 2>&1 &
SVC_PID=$!
for _ in $(seq 1 300); do
  curl -sk -o /dev/null "https://127.0.0.1:$SVC_PORT/api/v1" 2>/dev/null && break
  kill -0 "$SVC_PID" 2>/dev/null || { cat "$WORK/service.log" >&2; exit 1; }
  sleep 0.1
done

OPTS=(--quiet --color 0 --warnings off --connect-timeout 5 --openssl-timeout 5 --jsonfile "$WORK/testssl.json")
[ "${FULL:-0}" = 1 ] || OPTS+=(--fast)
echo "tls: testssl.sh ${OPTS[*]} against the service on 127.0.0.1:$SVC_PORT"
START=$(date +%s)
# testssl.sh's own exit code counts findings; the JSON file is judged below.
"$TESTSSL" "${OPTS[@]}" "https://127.0.0.1:$SVC_PORT/api/v1" >"$WORK/testssl.out" 2>&1 || true
echo "  took $(( $(date +%s) - START )) s"
[ -s "$WORK/testssl.json" ] || { cat "$WORK/testssl.out" >&2; echo "tls: testssl.sh wrote no results" >&2; exit 1; }

python3 - "$WORK/testssl.json" <<'PY'
import json, sys
findings = json.load(open(sys.argv[1]))
rank = {"LOW": 1, "MEDIUM": 2, "HIGH": 3, "CRITICAL": 4}
# Brought by the self-signed certificate on a loopback address, not by the service's settings.
expected = ("cert_chain_of_trust", "cert_trust", "cert_ocspURL", "cert_crlDistributionPoints",
            "OCSP_stapling", "DNS_CAArecord", "cert_certificateTransparency", "cert_commonName",
            "cert_subjectAltName", "cert_revocation", "cert_validityPeriod")
bad, listed, apart = [], [], []
for f in findings:
    sev = f.get("severity", "")
    vulnerable = f.get("cve") and "VULNERABLE" in f.get("finding", "").upper() and "NOT VULNERABLE" not in f.get("finding", "").upper()
    if rank.get(sev, 0) == 0 and not vulnerable:
        continue
    line = f"{sev:8} {f['id']}: {f['finding']}"
    if f["id"].startswith(expected):
        apart.append(line)
        continue
    listed.append(line)
    if rank.get(sev, 0) >= 3 or vulnerable:
        bad.append(line)
print("  findings rated LOW or worse:" if listed else "  no finding rated LOW or worse")
for l in listed: print("    " + l)
if apart:
    print("  expected with a self-signed certificate on loopback:")
    for l in apart: print("    " + l)
if bad:
    print("tls: vulnerable or rated HIGH/CRITICAL:", file=sys.stderr)
    for l in bad: print("  " + l, file=sys.stderr)
    sys.exit(1)
PY
