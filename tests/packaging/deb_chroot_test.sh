#!/usr/bin/env bash
# The Debian packages installed into a clean Debian 12 root: dpkg -i of orvanes and
# orvanes-sim, what postinst made (credentials, certificate), conffiles, the unit verified
# inside the root, the installed service started and answering over HTTPS with the certificate
# the package made, then purge. Opt-in (minutes): ORVANES_PACKAGE_TEST=1.
#   deb_chroot_test.sh BUILD_DIR SOURCE_DIR
# The root comes from a tarball made once by make-chroot.sh (BUILD_DIR/debian12-root.tar.gz);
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

TARBALL=$BUILD/debian12-root.tar.gz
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

# Starting the unit needs systemd as PID 1, which a chroot does not have: the installed service
# is started directly, with the credentials and environment the unit gives it.
echo "SKIP unit start: systemd is not PID 1 in the chroot; running /usr/sbin/orvanesd as the unit would"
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
