#!/usr/bin/env bash
# Interface-scan benchmark: GET /api/v1/Systems/<host>/PcieFunctions (every function read in full
# with its port, phy and connector) with the scan of /sys/class/net on, against generated fixture
# hosts of 2, 8 and 32 supported interfaces (half Mellanox, half Broadcom) whose system and vendor
# tools are fake scripts that answer from files and log every start. For each size:
#   requests/s, p50 and p99 latency   wrk keep-alive on loopback, 1 thread, CONNECTIONS connections
#   starts/request                    process starts logged by the fake tools in one request alone
#   starts/interface                  starts/request / interfaces
#   service/interface                 1/(requests/s) / interfaces (worker time per interface)
#   p50/interface                     p50 latency / interfaces
#   repeated                          command lines started more than once in one single request
#                                     (the bare "nmcli" presence check runs once per interface
#                                     and is not counted)
#   bench/lnxnic/run.sh [build dir]   DURATION=5s CONNECTIONS=1 SIZES="2 8 32" DISC=2
# DISC=2 scans only the interfaces; DISC=3 adds the stand-in native library's functions.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
DURATION=${DURATION:-5s}
CONNECTIONS=${CONNECTIONS:-1}
SIZES=${SIZES:-2 8 32}
DISC=${DISC:-2}
# shellcheck source=../native/service.sh
source bench/native/service.sh
svc_setup "$BUILD"

# make_host DIR N: a fixture host root, fake tools and their answers for N interfaces.
make_host() {
  python3 - "$1" "$2" <<'PY'
import os, sys, stat
d, n = sys.argv[1], int(sys.argv[2])
root, binp, ans = f"{d}/root", f"{d}/bin", f"{d}/answers"
for p in (f"{root}/sys/class/net", f"{root}/sys/devices", binp, ans):
    os.makedirs(p, exist_ok=True)
log = f"{d}/calls.log"
open(log, "w").close()
script = f"""#!/bin/sh
LC_ALL=C; export LC_ALL
line=$(basename "$0")
for a in "$@"; do line="$line $a"; done
printf '%s\\n' "$line" >> '{log}'
key=$(printf '%s' "$line" | tr -c 'A-Za-z0-9.=-' '_')
f='{ans}'/"$key"
if [ -f "$f.out" ]; then cat "$f.out"; exit "$(cat "$f.rc")"; fi
exit 1
"""
def key(line):
    return "".join(c if (c.isascii() and (c.isalnum() or c in ".=-")) else "_" for c in line)
def answer(line, out, rc=0):
    open(f"{ans}/{key(line)}.out", "w").write(out)
    open(f"{ans}/{key(line)}.rc", "w").write(str(rc))
def w(p, t):
    os.makedirs(os.path.dirname(p), exist_ok=True)
    open(p, "w").write(t)
for tool in ("ethtool", "nmcli", "lspci", "ifconfig", "mlxvpd", "mget_temp", "flint", "mlxlink", "bnxtnvm"):
    p = f"{binp}/{tool}"
    open(p, "w").write(script)
    os.chmod(p, stat.S_IRWXU)
for i in range(n):
    mlx = i % 2 == 0
    name = f"ens{i}"
    bus = f"0000:{0x10 + i:02x}:00.{i % 2}"
    mac = f"0c:42:a1:00:{i // 256:02x}:{i % 256:02x}" if mlx else f"00:0a:f7:00:{i // 256:02x}:{i % 256:02x}"
    dev = f"{root}/sys/devices/{bus}"
    ven, did, ssdev = (0x15b3, 0x1017, 0x0202) if mlx else (0x14e4, 0x16d7, 0x0301)
    for f, v in (("vendor", ven), ("device", did), ("subsystem_vendor", 0x1f3a), ("subsystem_device", ssdev)):
        w(f"{dev}/{f}", f"0x{v:04x}\n")
    w(f"{dev}/class", "0x020000\n"); w(f"{dev}/revision", "0x00\n")
    for f in ("current_link_speed", "max_link_speed"): w(f"{dev}/{f}", "8.0 GT/s PCIe\n")
    for f in ("current_link_width", "max_link_width"): w(f"{dev}/{f}", "8\n")
    for k in range(8): w(f"{dev}/msi_irqs/{100 + k}", "msix\n")
    ifd = f"{root}/sys/class/net/{name}"
    w(f"{ifd}/address", mac + "\n"); w(f"{ifd}/operstate", "up\n"); w(f"{ifd}/speed", "100000\n")
    for s in ("rx_bytes", "rx_packets", "tx_bytes", "tx_packets", "rx_errors", "tx_errors"):
        w(f"{ifd}/statistics/{s}", "1000\n")
    os.symlink(f"../../../devices/{bus}", f"{ifd}/device")
    drv = "mlx5_core" if mlx else "bnxt_en"
    answer(f"ethtool -i {name}", f"driver: {drv}\nversion: 5.15\nfirmware-version: 16.35\nbus-info: {bus}\n")
    answer(f"ethtool -P {name}", f"Permanent address: {mac}\n")
    answer(f"ethtool -k {name}", "tcp-segmentation-offload: on\ngeneric-segmentation-offload: on\n"
           "generic-receive-offload: on\nlarge-receive-offload: off\nntuple-filters: off\n")
    answer(f"ethtool -a {name}", "Pause parameters:\nRX: on\nTX: on\n")
    answer(f"ethtool -x {name}", "RSS hash function:\n    toeplitz: on\n    xor: off\n")
    answer(f"ethtool -S {name}", "NIC statistics:\n" + "".join(f"     rx_prio{k}_bytes: {k}\n" for k in range(8)))
    answer(f"ethtool -m {name}", "Vendor name : Cables Inc\nVendor SN : C1\n")
    answer(f"ifconfig {name}", f"{name}: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
           "        inet 192.0.2.1  netmask 255.255.255.0\n")
    answer(f"lspci -s {bus} -vvv", "MSI-X: Enable+ Count=64\n")
    if mlx:
        answer(f"mlxvpd -d {bus}", "SN Serial Number MT1\n")
        answer(f"mget_temp -d {bus}", "45\n")
        answer(f"flint -d {bus} query", "FW Version: 16.35\n")
        answer(f"mlxlink -m -json -d {bus}", '{"result":{"output":{"Module Info":{"Vendor Name":"X"}}},"status":{"code":0}}')
    else:
        answer(f"bnxtnvm -dev={name} device_info", "Firmware version: 224.0\n")
        answer(f"bnxtnvm -dev={name} device_temperature", "Device Temperature: 50 C\n")
# An interface without a device: never built.
w(f"{root}/sys/class/net/lo/address", "00:00:00:00:00:00\n")
PY
}

HOST=$(hostname)

printf '%-5s %10s %9s %9s %14s %16s %18s %14s %9s\n' interfaces "req/s" "p50 ms" "p99 ms" \
  "starts/req" "starts/interface" "service/interface" "p50/interface" repeated
for n in $SIZES; do
  H=$WORK/host-$n
  make_host "$H" "$n"
  # The fake bnxtnvm is the one in the tools folder beside the executable.
  ln -sf "$H/bin/bnxtnvm" "$WORK/bin/bnxtnvm"
  svc_start ORVANES_DISC_METHOD="$DISC" ORVANES_HOST_ROOT="$H/root" PATH="$H/bin:$PATH"
  svc_token
  URL="$SVC_URL/api/v1/Systems/$HOST/PcieFunctions"
  AUTH=(-H "authorization: Bearer $TOKEN" -H "tarvik-client-id: $CLIENT_ID")
  # One request alone: which command lines it starts, and whether any runs twice.
  : >"$H/calls.log"
  read -r code single_s < <(curl -sk -o "$H/answer.json" -w '%{http_code} %{time_total}\n' "${AUTH[@]}" "$URL")
  single_starts=$(wc -l <"$H/calls.log")
  [ "$code" = 200 ] || { echo "lnxnic: GET $URL answered $code" >&2; head -c 400 "$H/answer.json" >&2; exit 1; }
  members=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1])).get("Members",[])))' "$H/answer.json")
  repeated=$(grep -vx 'nmcli' "$H/calls.log" | sort | uniq -d | wc -l)
  # Throughput and latency.
  wrk_script "$WORK/hdr.lua" "authorization: Bearer $TOKEN" "tarvik-client-id: $CLIENT_ID"
  wrk_run "$WORK/wrk-$n.txt" -t1 -c"$CONNECTIONS" -d"$DURATION" --timeout 120s --latency -s "$WORK/hdr.lua" "$URL"
  svc_stop
  rps=$(wrk_field "$WORK/wrk-$n.txt" rps)
  p50=$(wrk_field "$WORK/wrk-$n.txt" p50)
  p99=$(wrk_field "$WORK/wrk-$n.txt" p99)
  python3 - "$n" "$rps" "$p50" "$p99" "$single_starts" "$single_s" "$repeated" "$members" <<'PY'
import sys
n, rps, p50, p99, per_req, single_s, rep, members = sys.argv[1:]
# Process starts are counted on one request alone: under wrk, requests cut off at the end of the
# run would count starts without a request.
n, rps, p50, p99, per_req = int(n), float(rps), float(p50), float(p99), int(per_req)
print("       one request alone: %.3f s, %.1f ms per interface" % (float(single_s), float(single_s) * 1000 / n))
print("%-5d %10.1f %9.1f %9.1f %14.1f %16.1f %15.2f ms %11.2f ms %9s   (%s members)" % (
    n, rps, p50 / 1000, p99 / 1000, per_req, per_req / n, 1000.0 / rps / n if rps else 0,
    p50 / 1000 / n, rep, members))
PY
done
rm -f "$WORK/bin/bnxtnvm"
