#!/usr/bin/env bash
# The installed layout of both packages' components (cmake --install into a scratch root):
# files and modes, links, the unit (systemd-analyze verify and its exposure score) and the
# manual pages (man --warnings).  install_layout_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$1
SRC=$2
root=$(mktemp -d "$BUILD/tests/pkg-root-XXXXXX")
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for comp in service sim; do
  DESTDIR=$root cmake --install "$BUILD" --component "$comp" --prefix /usr >/dev/null
done
L=$root/usr/lib/orvanes

# The service and its companions beside it; the links the service and PATH use.
[ -x "$L/orvanesd" ] || fail "usr/lib/orvanes/orvanesd missing"
[ "$(readlink "$root/usr/sbin/orvanesd")" = ../lib/orvanes/orvanesd ] || fail "usr/sbin/orvanesd link"
[ -x "$root/usr/sbin/orvanesd" ] || fail "usr/sbin/orvanesd does not resolve"
[ "$(readlink "$L/server.p12")" = /etc/tarvikor/orvanes/server.p12 ] || fail "server.p12 link"
[ -x "$L/diag/getreport.sh" ] || fail "diag/getreport.sh"
if [ -e "$SRC/scripts/set_tarvik_affinity.sh" ]; then
  [ -x "$L/irqbalance/set_tarvik_affinity.sh" ] || fail "irqbalance/set_tarvik_affinity.sh"
fi
[ -x "$root/usr/bin/orvanesctl" ] || fail "usr/bin/orvanesctl"
[ -f "$root/usr/share/bash-completion/completions/orvanesctl" ] || fail "bash completion"
[ -f "$root/usr/share/orvanes/orvanes-alerts.yml" ] || fail "usr/share/orvanes/orvanes-alerts.yml"
[ "$(stat -c %a "$root/etc/tarvikor/orvanes")" = 700 ] || fail "settings folder mode $(stat -c %a "$root/etc/tarvikor/orvanes")"
[ -f "$root/etc/tarvikor/orvanes/orvanesd.conf" ] || fail "orvanesd.conf"
# The stand-in library, tool and inventory beside the service, with the drop-in for them.
[ -f "$L/libpelk.so" ] || fail "sim: libpelk.so"
[ -x "$L/pelk" ] || fail "sim: pelk"
[ -f "$L/sample-inventory.json" ] || fail "sim: sample-inventory.json"
[ -f "$root/lib/systemd/system/orvanesd.service.d/sim.conf" ] || fail "sim: unit drop-in"

# The service component holds nothing of the stand-in.
only=$(mktemp -d "$BUILD/tests/pkg-root-XXXXXX")
trap 'rm -rf "$root" "$only"' EXIT
DESTDIR=$only cmake --install "$BUILD" --component service --prefix /usr >/dev/null
for f in libpelk.so pelk sample-inventory.json; do
  [ ! -e "$only/usr/lib/orvanes/$f" ] || fail "service component ships the stand-in $f"
done

# Manual pages: present, compressed, and man finds nothing to warn about.
for page in man8/orvanesd.8.gz man1/orvanesctl.1.gz; do
  p=$root/usr/share/man/$page
  [ -f "$p" ] || fail "manual page $page"
  warn=$(man --warnings -l "$p" 2>&1 >/dev/null) || fail "man $page"
  [ -z "$warn" ] || fail "man --warnings $page: $warn"
done

# The unit, as installed: verified with its executable and manual page in the scratch root.
unit=$root/lib/systemd/system/orvanesd.service
[ -f "$unit" ] || fail "unit missing"
sed "s|^ExecStart=/usr/sbin/orvanesd|ExecStart=$root/usr/sbin/orvanesd|" "$unit" >"$root/orvanesd.service"
MANPATH=$root/usr/share/man systemd-analyze verify "$root/orvanesd.service" || fail "systemd-analyze verify"
score=$(systemd-analyze security --offline=true "$root/orvanesd.service" 2>&1 | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
echo "systemd-analyze security: exposure $score"
awk -v s="$score" 'BEGIN { exit !(s != "" && s <= 4.5) }' || fail "exposure level $score above 4.5"
echo "install layout: ok"
