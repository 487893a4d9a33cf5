#!/bin/bash
# getreport.sh <archive.tgz>
#
# Collects what support asks for first about this computer and the Orvane Storage service and
# packs it into a gzip-compressed tar archive at the given path:
#   operating system and kernel, processors, PCI devices, network interfaces with their driver,
#   offload settings and statistics, the tail of the kernel log, the service's settings files
#   and, when systemd runs the service, its journal.
# Secrets are never collected: deployment settings and credentials, certificates and keys
# (server.p12, *.p12, *.pem, *.key) and the users file stay where they are.
#
# Missing tools are skipped. Exit status 0 only when the archive exists afterwards.
#
# Environment: ORVANES_ETC_DIR (settings directory, default /etc/tarvikor/orvanes),
# ORVANES_HOST_ROOT (prefix of /sys and /etc/os-release, default /), DEBUG_DIAG=1 traces the
# script on standard error.

set -u
umask 077

if [ "$#" -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 <archive.tgz>" >&2
  exit 2
fi
[ "${DEBUG_DIAG:-}" = "1" ] && set -x

out=$1
out_dir=$(dirname -- "$out")
out_name=$(basename -- "$out")
if [ ! -d "$out_dir" ]; then
  echo "getreport: no directory $out_dir" >&2
  exit 1
fi

etc_dir=${ORVANES_ETC_DIR:-/etc/tarvikor/orvanes}
host_root=${ORVANES_HOST_ROOT:-/}
host_root=${host_root%/}

# A private work directory beside the archive, so that the final move is a rename on one file
# system and nothing is ever written through a name someone else prepared.
work=$(mktemp -d "$out_dir/.getreport.XXXXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
top="report"
dir="$work/$top"
mkdir -p -- "$dir/commands" "$dir/network" "$dir/settings" || exit 1

have() { command -v "$1" >/dev/null 2>&1; }

# run <output file> <command> [args...]: the command's output and error output in the file,
# bounded in time when `timeout` is there; a missing command leaves a note instead.
run() {
  local file=$1
  shift
  if ! have "$1"; then
    echo "not available: $1" >"$file"
    return 0
  fi
  if have timeout; then
    timeout 120 "$@" >"$file" 2>&1 </dev/null
  else
    "$@" >"$file" 2>&1 </dev/null
  fi
  return 0
}

# ---- system ---------------------------------------------------------------------------------
if [ -r "$host_root/etc/os-release" ]; then
  cp -- "$host_root/etc/os-release" "$dir/os-release" 2>/dev/null
fi
run "$dir/commands/uname.txt" uname -a
run "$dir/commands/lscpu.txt" lscpu
run "$dir/commands/lspci.txt" lspci -vv
run "$dir/commands/ip_addr.txt" ip -d addr

# The tail of the kernel log.
if have dmesg; then
  if have timeout; then
    timeout 60 dmesg 2>&1 </dev/null | tail -n 2000 >"$dir/commands/dmesg_tail.txt"
  else
    dmesg 2>&1 </dev/null | tail -n 2000 >"$dir/commands/dmesg_tail.txt"
  fi
else
  echo "not available: dmesg" >"$dir/commands/dmesg_tail.txt"
fi

# ---- network interfaces ---------------------------------------------------------------------
if [ -d "$host_root/sys/class/net" ]; then
  for path in "$host_root"/sys/class/net/*; do
    [ -e "$path" ] || continue
    ifc=$(basename -- "$path")
    # Kernel interface names; anything else is not used in a command line.
    case "$ifc" in
      "" | *[!A-Za-z0-9._:@-]* | -*) continue ;;
    esac
    [ "$ifc" = "lo" ] && continue
    run "$dir/network/ethtool_i_$ifc.txt" ethtool -i "$ifc"
    run "$dir/network/ethtool_k_$ifc.txt" ethtool -k "$ifc"
    run "$dir/network/ethtool_S_$ifc.txt" ethtool -S "$ifc"
  done
fi

# ---- the service's settings -----------------------------------------------------------------
# Only the JSON settings files; nothing that holds a credential, a certificate or a key.
is_secret_name() {
  case "$1" in
    *.p12 | *.pfx | *.pem | *.key | *.crt | *.env | users | users.* | *passwd* | *password* | \
      *secret* | *credential* | *token* | server.p12) return 0 ;;
  esac
  return 1
}
if [ -d "$etc_dir" ]; then
  for f in "$etc_dir"/*.json; do
    [ -f "$f" ] && [ ! -L "$f" ] || continue
    name=$(basename -- "$f")
    is_secret_name "$name" && continue
    cp -- "$f" "$dir/settings/$name" 2>/dev/null
  done
fi

# ---- the service's journal ------------------------------------------------------------------
if [ -d /run/systemd/system ] && have journalctl; then
  run "$dir/commands/journal_orvanesd.txt" journalctl -u orvanesd --no-pager -n 5000
fi

date -u '+%Y-%m-%dT%H:%M:%SZ' >"$dir/created.txt" 2>/dev/null

# ---- pack -----------------------------------------------------------------------------------
tmp_archive="$work/$out_name"
if ! tar -czf "$tmp_archive" -C "$work" -- "$top" 2>/dev/null; then
  echo "getreport: cannot create the archive" >&2
  exit 1
fi
[ -s "$tmp_archive" ] || exit 1
mv -fT -- "$tmp_archive" "$out" || exit 1
[ -f "$out" ] || exit 1
exit 0
