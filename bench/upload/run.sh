#!/usr/bin/env bash
# Upload memory: a firmware image of SIZE_MIB MiB (255 by default, inside the 256 MiB upload
# limit) posted to a function's FlashManagement of the stand-in library. Reports the service's
# resident memory before, its high-water mark after, the growth, and how long the upload took.
#   bench/upload/run.sh [build dir]     SIZE_MIB=255 FUNCTION=0123
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
SIZE_MIB=${SIZE_MIB:-255}
FUNCTION=${FUNCTION:-0123}
. bench/native/service.sh
svc_setup "$BUILD"
[ -e "$BUILD/bin/sample-inventory.json" ] && cp "$BUILD/bin/sample-inventory.json" "$WORK/bin/"
svc_start PELK_USERS_FILE="$WORK/users" PELK_SIM_STATE="$WORK/pelk_state.json" \
  PELK_SIM_INVENTORY="$WORK/bin/sample-inventory.json"
svc_token
ROOT=$(curl -sk -H "authorization: Bearer $TOKEN" -H "tarvik-client-id: $CLIENT_ID" "$SVC_URL/api/v1")
HOST=$(python3 -c 'import re,sys; print(re.search(r"/api/v1/Systems/([^/\"]+)", sys.stdin.read()).group(1))' <<<"$ROOT")
FUNC_URL="$SVC_URL/api/v1/Systems/$HOST/PcieFunctions/$FUNCTION"
curl -sk -H "authorization: Bearer $TOKEN" -H "tarvik-client-id: $CLIENT_ID" "$FUNC_URL" |
  python3 -c 'import json,sys; f=json.load(sys.stdin); f["FlashMgt"]["Command"]="upload"; print(json.dumps(f))' \
  >"$WORK/func.json"
# The stand-in library takes an image that starts with its marker line and a version.
{ printf 'PELKFW:9.9.9\n'; head -c $((SIZE_MIB * 1024 * 1024 - 13)) /dev/urandom; } >"$WORK/image.bin"
rss() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
BEFORE=$(rss "$SVC_PID" VmRSS)
# Anonymous memory (heap) and mapped file pages, sampled every 20 ms: a mapped image counts in
# the resident size while it is read, but it is the file's page cache, not the service's heap.
( peak_anon=0; peak_file=0
  while kill -0 "$SVC_PID" 2>/dev/null && [ ! -e "$WORK/done" ]; do
    a=$(rss "$SVC_PID" RssAnon); f=$(rss "$SVC_PID" RssFile)
    [ "${a:-0}" -gt "$peak_anon" ] && peak_anon=$a
    [ "${f:-0}" -gt "$peak_file" ] && peak_file=$f
    echo "$peak_anon $peak_file" >"$WORK/peaks"
    sleep 0.02
  done ) &
SAMPLER=$!
ANON_BEFORE=$(rss "$SVC_PID" RssAnon)
START=$(date +%s.%N)
code=$(curl -sk -o "$WORK/answer.json" -w '%{http_code}' -H "authorization: Bearer $TOKEN" \
  -H "tarvik-client-id: $CLIENT_ID" -F "JsonData=@$WORK/func.json;type=application/json" \
  -F "FileData=@$WORK/image.bin" "$FUNC_URL/FlashManagement")
END=$(date +%s.%N)
touch "$WORK/done"; wait "$SAMPLER" 2>/dev/null || true
read -r PEAK_ANON PEAK_FILE <"$WORK/peaks"
PEAK=$(rss "$SVC_PID" VmHWM)
AFTER=$(rss "$SVC_PID" VmRSS)
echo "upload: ${SIZE_MIB} MiB to $FUNCTION/FlashManagement answered $code in $(awk -v a="$START" -v b="$END" 'BEGIN{printf "%.1f", b-a}') s"
echo "  service RSS before ${BEFORE} KiB, peak ${PEAK} KiB, after ${AFTER} KiB"
awk -v a="$BEFORE" -v p="$PEAK" 'BEGIN { printf "  growth to the peak: %.1f MiB\n", (p - a) / 1024 }'
awk -v a="$ANON_BEFORE" -v p="$PEAK_ANON" -v f="$PEAK_FILE" \
  'BEGIN { printf "  heap (anonymous) growth: %.1f MiB; mapped file pages at most %.1f MiB\n", (p - a) / 1024, f / 1024 }'
python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); print("  answer status:", [s.get("Message") for s in j.get("Status", [])])' "$WORK/answer.json" 2>/dev/null || true
