#!/usr/bin/env bash
# Makes (once) a minimal Debian 12 root file system for the package test and keeps it as a
# tarball: make-chroot.sh TARBALL. An existing tarball is kept; delete it to make a new one.
# The root holds what the package needs to install and its unit to be checked: systemd, the
# deb-systemd helpers (init-system-helpers), openssl, procps (the unit's reload) and man-db.
set -euo pipefail
TARBALL=$1
MIRROR=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
[ -s "$TARBALL" ] && exit 0
command -v debootstrap >/dev/null || { echo "make-chroot: debootstrap is not installed" >&2; exit 2; }
work=$(mktemp -d "$(dirname "$TARBALL")/chroot-XXXXXX")
trap 'rm -rf "$work"' EXIT
debootstrap --variant=minbase --include=systemd,init-system-helpers,openssl,procps,man-db,libssl3 \
  bookworm "$work/root" "$MIRROR" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log" >&2; exit 1; }
rm -rf "$work/root/var/cache/apt/archives/"*.deb
tar -C "$work/root" -czf "$TARBALL.tmp" .
mv "$TARBALL.tmp" "$TARBALL"
