#!/usr/bin/env bash
# The Debian packages installed into a clean Debian 12 root: dpkg -i of orvanes and
# orvanes-sim, what postinst made (credentials, certificate), conffiles, the unit verified
# inside the root, the installed service started and answering over HTTPS with the certificate
# the package made, then purge. Opt-in (minutes): ORVANES_PACKAGE_TEST=1.
#   deb_chroot_test.sh BUILD_DIR SOURCE_DIR
# The root comes from a tarball made once by make-chroot.sh (BUILD_DIR/debian12-root-2.tar.gz);
# the packages from ORVANES_PACKAGE_DIR, else SOURCE_DIR/build/packages (made by make package).
set -euo pipefail
BUILD=$1
SRC=$2
if [ "${ORVANES_PACKAGE_TEST:-0}" != 1 ]; then
  echo "SKIP: the package test installs into a Debian 12 chroot (minutes); enable with ORVANES_PACKAGE_TEST=1"
  exit 77
fi
[ "$(id -u)" = 0 ] || { echo "SKIP: the chroot needs root"; exit 77; }
start=$(date +%s)
fail() { echo "FAIL: $*" >&2; exit 1; }

PKGDIR=${ORVANES_PACKAGE_DIR:-$SRC/build/packages}
if ! ls "$PKGDIR"/orvanes_*.deb >/dev/null 2>&1; then
  make -C "$SRC" package >/dev/null
fi
deb=$(ls -t "$PKGDIR"/orvanes_*.deb | head -1)
sim=$(ls -t "$PKGDIR"/orvanes-sim_*.deb | head -1)

TARBALL=$BUILD/debian12-root-2.tar.gz
"$SRC/tests/packaging/make-chroot.sh" "$TARBALL" || { echo "SKIP: no Debian 12 root (debootstrap failed)"; exit 77; }

R=$(mktemp -d "$BUILD/tests/chroot-XXXXXX")
svc_pid=""
cleanup() {
  [ -n "$svc_pid" ] && kill "$svc_pid" 2>/dev/null && wait "$svc_pid" 2>/dev/null || true
  umount "$R/proc" 2>/dev/null || true
  umount "$R/dev" 2>/dev/null || true
  rm -rf --one-file-system "$R"
}
trap cleanup EXIT
tar -C "$R" -xzf "$TARBALL"
mount -t proc proc "$R/proc"
mount --bind /dev "$R/dev"
cp "$deb" "$sim" "$R/tmp/"
in_root() { chroot "$R" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C "$@"; }

# Install; postinst makes the deployment settings and the certificate.
out=$(in_root dpkg -i "/tmp/$(basename "$deb")" "/tmp/$(basename "$sim")" 2>&1) || { echo "$out"; fail "dpkg -i"; }
echo "$out" | grep -q "made a self-signed certificate" || { echo "$out"; fail "postinst did not report the certificate"; }
for c in orvanes_p12_password orvanes_token_key orvanes_client_secret; do
  [ "$(stat -c %a "$R/etc/credstore/$c")" = 600 ] || fail "credential $c mode"
done
[ "$(stat -c %a "$R/etc/credstore")" = 700 ] || fail "/etc/credstore mode"
[ "$(stat -c %a "$R/etc/tarvikor/orvanes")" = 700 ] || fail "settings folder mode"
in_root openssl pkcs12 -in /etc/tarvikor/orvanes/server.p12 -noout \
  -passin file:/etc/credstore/orvanes_p12_password || fail "server.p12 does not open with its credential"
in_root dpkg-query -W -f='${Conffiles}\n' orvanes | grep -q /etc/tarvikor/orvanes/orvanesd.conf || fail "conffiles"
[ -L "$R/etc/systemd/system/multi-user.target.wants/orvanesd.service" ] || fail "unit not enabled"
in_root systemd-analyze verify /lib/systemd/system/orvanesd.service || fail "systemd-analyze verify in the root"

# A second configure keeps the certificate and settings.
sum=$(sha256sum "$R/etc/tarvikor/orvanes/server.p12" "$R/etc/credstore/"* | sha256sum)
in_root dpkg-reconfigure orvanes >/dev/null 2>&1 || in_root dpkg --configure -a >/dev/null
[ "$sum" = "$(sha256sum "$R/etc/tarvikor/orvanes/server.p12" "$R/etc/credstore/"* | sha256sum)" ] || fail "reconfigure replaced the certificate or settings"

# The unit started by systemd: the root booted as a container with systemd as its PID 1, where
# the machine has systemd-nspawn. A oneshot unit ordered after orvanesd runs once systemd has
# the service's READY=1 (or its failure), records what systemd and the journal know of it and
# what the service answers over HTTPS with the package's certificate, then powers off.
if command -v systemd-nspawn >/dev/null 2>&1; then
  in_root sh -c "openssl pkcs12 -in /etc/tarvikor/orvanes/server.p12 -nokeys -passin file:/etc/credstore/orvanes_p12_password" >"$R/root/cert.pem" 2>/dev/null
  cat >"$R/etc/systemd/system/pkg-check.service" <<'UNIT'
[Unit]
Description=Package test: orvanesd as systemd started it
After=orvanesd.service
Wants=orvanesd.service
[Service]
Type=oneshot
ExecStart=/bin/sh -c 'systemctl show orvanesd -p Type -p ActiveState -p SubState -p StatusText -p NRestarts -p MainPID >/root/check.state'
ExecStart=/bin/sh -c 'printf "GET /api/v1 HTTP/1.0\\r\\n\\r\\n" | timeout 20 openssl s_client -quiet -verify_return_error -CAfile /root/cert.pem -connect 127.0.0.1:40501 >/root/check.https 2>&1 || true'
ExecStart=/bin/sh -c 'systemctl reload orvanesd && systemctl show orvanesd -p ActiveState -p MainPID >/root/check.reload'
ExecStart=/bin/sh -c 'systemd-analyze security orvanesd.service --no-pager 2>&1 | tail -1 >/root/check.security'
ExecStart=/bin/sh -c 'journalctl -u orvanesd -o verbose --no-pager >/root/check.journal 2>&1 || true'
ExecStartPost=/bin/systemctl --no-block poweroff
[Install]
WantedBy=multi-user.target
UNIT
  ln -sf ../pkg-check.service "$R/etc/systemd/system/multi-user.target.wants/pkg-check.service"
  umount "$R/proc"
  umount "$R/dev"
  timeout 300 systemd-nspawn -q -D "$R" --boot --register=no --keep-unit --private-network \
    --console=pipe </dev/null >"$BUILD/tests/nspawn.log" 2>&1 || true
  mount -t proc proc "$R/proc"
  mount --bind /dev "$R/dev"
  rm -f "$R/etc/systemd/system/multi-user.target.wants/pkg-check.service" "$R/etc/systemd/system/pkg-check.service"
  if [ -s "$R/root/check.state" ]; then
    cat "$R/root/check.state"
    grep -qx 'Type=notify' "$R/root/check.state" || fail "the unit is not a notify unit"
    grep -qx 'ActiveState=active' "$R/root/check.state" || { cat "$R/root/check.journal"; fail "systemd did not start orvanesd"; }
    grep -qx 'SubState=running' "$R/root/check.state" || fail "orvanesd is not running under systemd"
    grep -q '"Name": "Orvane Storage"' "$R/root/check.https" || { cat "$R/root/check.https"; fail "the unit's service does not answer with the package's certificate"; }
    grep -q 'PRIORITY=6' "$R/root/check.journal" || fail "no journal entries of priority info"
    # A reload (SIGHUP: the certificate read again) keeps the same process serving.
    grep -qx 'ActiveState=active' "$R/root/check.reload" || fail "orvanesd did not survive a reload"
    [ "$(grep MainPID "$R/root/check.reload")" = "$(grep MainPID "$R/root/check.state")" ] || fail "the reload restarted orvanesd"
    echo "unit start: systemd started orvanesd as a notify unit with its credentials"
    echo "systemd-analyze security of the running unit: $(cat "$R/root/check.security")"
  else
    tail -30 "$BUILD/tests/nspawn.log"
    echo "SKIP unit start: the root did not boot under systemd-nspawn here"
  fi
else
  echo "SKIP unit start: no systemd-nspawn (systemd-container) on this machine"
fi

# The installed service started directly, with the credentials and environment the unit gives
# it, as the service of a host without systemd would be.
host=$(in_root hostname -f 2>/dev/null || in_root hostname)
case "$host" in ""|-*|*[!A-Za-z0-9.-]*) host=localhost ;; esac
printf 'admin:%s\n' "$(printf 'pkg-test-pw' | openssl passwd -6 -stdin)" >"$R/etc/tarvikor/orvanes/pelk_users"
chmod 600 "$R/etc/tarvikor/orvanes/pelk_users"
mkdir -p "$R/var/lib/orvanes"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
sport=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
chroot "$R" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin CREDENTIALS_DIRECTORY=/etc/credstore \
  PELK_USERS_FILE=/etc/tarvikor/orvanes/pelk_users PELK_SIM_STATE=/var/lib/orvanes/pelk_state.json \
  ORVANES_PORT="$port" ORVANES_SSDP_PORT="$sport" ORVANES_BIND=127.0.0.1 \
  /usr/sbin/orvanesd >"$R/orvanesd.log" 2>&1 &
svc_pid=$!
in_root sh -c "openssl pkcs12 -in /etc/tarvikor/orvanes/server.p12 -nokeys -passin file:/etc/credstore/orvanes_p12_password" >"$R/cert.pem" 2>/dev/null
ok=""
for _ in $(seq 1 100); do
  if curl -sS --cacert "$R/cert.pem" --resolve "$host:$port:127.0.0.1" -o "$R/root.json" "https://$host:$port/api/v1" 2>/dev/null; then ok=1; break; fi
  kill -0 "$svc_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$ok" ] || { cat "$R/orvanesd.log"; fail "the installed service does not answer with the package's certificate"; }
grep -q '"Name": "Orvane Storage"' "$R/root.json" || fail "root record"
code=$(curl -s --cacert "$R/cert.pem" --resolve "$host:$port:127.0.0.1" -u admin:pkg-test-pw -o /dev/null -w '%{http_code}' \
  "https://$host:$port/api/v1/Systems/$(hostname)/PcieFunctions")
[ "$code" = 200 ] || fail "PCIe functions through the stand-in library: $code"
kill -TERM "$svc_pid"
wait "$svc_pid" || fail "orvanesd exit code $? on SIGTERM"
svc_pid=""

# Purge removes the package's files and what postinst made.
in_root dpkg --purge orvanes-sim orvanes >/dev/null 2>&1 || fail "dpkg --purge"
[ ! -e "$R/usr/lib/orvanes/orvanesd" ] || fail "purge left the executable"
[ ! -e "$R/etc/credstore/orvanes_p12_password" ] || fail "purge left the credentials"
[ ! -e "$R/etc/tarvikor/orvanes" ] || fail "purge left the settings folder"
echo "package test: ok in $(( $(date +%s) - start )) s"
