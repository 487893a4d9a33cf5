#!/bin/bash
# set_tarvik_affinity.sh start [interface ...] | stop
#
# Interrupt affinity for network ports with accelerated receive flow steering.
#   start  spreads the interrupts of each interface's device over the CPUs of the NUMA node the
#          device sits on (all online CPUs when the node is unknown), remembering the affinity
#          each interrupt had before. Without arguments: the interfaces listed under
#          "IrqBalance" in the service's config.json (ORVANES_ETC_DIR, default
#          /etc/tarvikor/orvanes).
#   stop   puts every remembered affinity back, then spreads again the interfaces still listed
#          in config.json.
#
# ORVANES_HOST_ROOT (default /) prefixes /proc, /sys and /run, so the script can run against a
# fixture tree. Every interface name is checked before it is used in a path.
set -u

root="${ORVANES_HOST_ROOT:-/}"
root="${root%/}"
etc_dir="${ORVANES_ETC_DIR:-/etc/tarvikor/orvanes}"
config="$etc_dir/config.json"
saved="$root/run/tarvik_affinity.saved"
status=0

say() { printf '%s\n' "$*"; }
warn() { printf 'set_tarvik_affinity: %s\n' "$*" >&2; }

usage() {
  warn "usage: set_tarvik_affinity.sh start [interface ...] | stop"
  exit 2
}

# A plain Linux interface name: 1-15 characters, not . or .., no /, :, blank or control
# character, not starting with -.
plain_ifname() {
  local n="$1"
  [ "${#n}" -ge 1 ] && [ "${#n}" -le 15 ] || return 1
  [ "$n" != "." ] && [ "$n" != ".." ] || return 1
  case "$n" in
    -* | */* | *:* | *[[:space:]]* | *[[:cntrl:]]*) return 1 ;;
  esac
  return 0
}

# The interfaces listed under "IrqBalance", one a line.
listed_ifnames() {
  [ -r "$config" ] || return 0
  if command -v jq >/dev/null 2>&1; then
    jq -r '(.IrqBalance // []) | if type == "array" then .[] | strings else empty end' "$config" 2>/dev/null
  elif command -v python3 >/dev/null 2>&1; then
    python3 - "$config" <<'PY' 2>/dev/null
import json, sys
try:
    data = json.load(open(sys.argv[1]))
except Exception:
    sys.exit(0)
lst = data.get("IrqBalance") if isinstance(data, dict) else None
for name in lst if isinstance(lst, list) else []:
    if isinstance(name, str):
        print(name)
PY
  else
    warn "neither jq nor python3 found; cannot read $config"
    status=1
  fi
}

# Expands a CPU list such as 0-3,8,10-11 into one CPU a line.
expand_cpulist() {
  local part lo hi
  local IFS=,
  for part in $1; do
    case "$part" in
      *-*)
        lo="${part%-*}"
        hi="${part#*-}"
        ;;
      *)
        lo="$part"
        hi="$part"
        ;;
    esac
    [[ "$lo" =~ ^[0-9]+$ && "$hi" =~ ^[0-9]+$ ]] || continue
    while [ "$lo" -le "$hi" ]; do
      echo "$lo"
      lo=$((lo + 1))
    done
  done
}

# The CPUs of the interface's NUMA node, or all online CPUs.
node_cpus() {
  local dev="$1" node list=""
  node="$(cat "$dev/numa_node" 2>/dev/null || echo -1)"
  if [[ "$node" =~ ^[0-9]+$ ]] && [ -r "$root/sys/devices/system/node/node$node/cpulist" ]; then
    list="$(cat "$root/sys/devices/system/node/node$node/cpulist")"
  fi
  if [ -z "$list" ]; then
    list="$(cat "$root/sys/devices/system/cpu/online" 2>/dev/null || echo 0)"
  fi
  expand_cpulist "$list"
}

# Remembers the current affinity of an interrupt unless it is remembered already.
remember() {
  local irq="$1" cur
  if [ -f "$saved" ] && grep -q "^$irq " "$saved"; then
    return 0
  fi
  cur="$(cat "$root/proc/irq/$irq/smp_affinity_list" 2>/dev/null)" || return 1
  mkdir -p "$(dirname "$saved")" && printf '%s %s\n' "$irq" "$cur" >>"$saved"
}

spread() {
  local ifc="$1" dev irq i=0 n cpu
  if ! plain_ifname "$ifc"; then
    warn "skipping '$ifc': not an interface name"
    status=1
    return
  fi
  dev="$root/sys/class/net/$ifc/device"
  if [ ! -d "$root/sys/class/net/$ifc" ]; then
    warn "skipping $ifc: no such interface"
    status=1
    return
  fi
  if [ ! -d "$dev/msi_irqs" ]; then
    say "$ifc: no MSI interrupts, nothing to spread"
    return
  fi
  local -a cpus
  mapfile -t cpus < <(node_cpus "$dev")
  n="${#cpus[@]}"
  [ "$n" -gt 0 ] || cpus=(0) n=1
  for irq in $(ls "$dev/msi_irqs" | sort -n); do
    [[ "$irq" =~ ^[0-9]+$ ]] || continue
    [ -w "$root/proc/irq/$irq/smp_affinity_list" ] || continue
    remember "$irq" || continue
    cpu="${cpus[$((i % n))]}"
    if echo "$cpu" >"$root/proc/irq/$irq/smp_affinity_list" 2>/dev/null; then
      say "$ifc: irq $irq -> cpu $cpu"
    else
      warn "$ifc: cannot set the affinity of irq $irq"
      status=1
    fi
    i=$((i + 1))
  done
}

restore() {
  local irq aff
  [ -f "$saved" ] || return 0
  while read -r irq aff; do
    [[ "$irq" =~ ^[0-9]+$ ]] || continue
    if echo "$aff" >"$root/proc/irq/$irq/smp_affinity_list" 2>/dev/null; then
      say "irq $irq -> $aff (restored)"
    else
      warn "cannot restore the affinity of irq $irq"
      status=1
    fi
  done <"$saved"
  rm -f "$saved"
}

[ $# -ge 1 ] || usage
cmd="$1"
shift
declare -a ifnames=()
if [ "$cmd" = start ] && [ $# -gt 0 ]; then
  ifnames=("$@")
elif [ $# -gt 0 ]; then
  usage
else
  mapfile -t ifnames < <(listed_ifnames)
fi

case "$cmd" in
  start)
    for ifc in "${ifnames[@]}"; do spread "$ifc"; done
    [ "${#ifnames[@]}" -gt 0 ] || say "no interfaces listed"
    ;;
  stop)
    restore
    # Interfaces that still have the feature on keep their spread.
    for ifc in "${ifnames[@]}"; do spread "$ifc"; done
    ;;
  *) usage ;;
esac
exit "$status"
