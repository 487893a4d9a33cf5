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
HOST=$(curl -sk -H "authorization: Bearer $TOKEN" -H "tarvik-client-id: $CLIENT_ID" "$SVC_URL/api/v1/Systems" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["Members"][0]["Url"].rsplit("/",1)[1])')
FUNC_URL="$SVC_URL/api/v1/Systems/$HOST/PcieFunctions/$FUNCTION"
curl -sk -H "authorization: Bearer $TOKEN" -H "tarvik-client-id: $CLIENT_ID" "$FUNC_URL" |
  python3 -c 'import json,sys; f=json.load(sys.stdin); f["FlashMgt"]["Command"]="upload"; print(json.dumps(f))' \
  >"$WORK/func.json"
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom >"$WORK/image.bin"
rss() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
BEFORE=$(rss "$SVC_PID" VmRSS)
START=$(date +%s.%N)
code=$(curl -sk -o "$WORK/answer.json" -w '%{http_code}' -H "authorization: Bearer $TOKEN" \
  -H "tarvik-client-id: $CLIENT_ID" -F "JsonData=@$WORK/func.json;type=application/json" \
  -F "FileData=@$WORK/image.bin" "$FUNC_URL/FlashManagement")
END=$(date +%s.%N)
PEAK=$(rss "$SVC_PID" VmHWM)
AFTER=$(rss "$SVC_PID" VmRSS)
echo "upload: ${SIZE_MIB} MiB to $FUNCTION/FlashManagement answered $code in $(awk -v a="$START" -v b="$END" 'BEGIN{printf "%.1f", b-a}') s"
echo "  service RSS before ${BEFORE} KiB, peak ${PEAK} KiB, after ${AFTER} KiB"
awk -v a="$BEFORE" -v p="$PEAK" 'BEGIN { printf "  growth to the peak: %.1f MiB\n", (p - a) / 1024 }'
python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); print("  answer status:", [s.get("Message") for s in j.get("Status", [])])' "$WORK/answer.json" 2>/dev/null || true
