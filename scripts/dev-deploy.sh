#!/usr/bin/env bash
# Makes a development deployment under the build directory (default: build):
#   <build>/bin/server.p12       self-signed certificate and key (PKCS#12, random password)
#   <build>/dev/p12_password     its password               (mode 0600)
#   <build>/dev/token_key        token signing key          (mode 0600)
#   <build>/dev/client_secret    client registration secret (mode 0600)
#   <build>/dev/pelk_users       login of the stand-in tool (user:hash, mode 0600)
#   <build>/dev/etc/             settings files of the service
# Existing pieces are kept; the generated login is printed only when it is created.
set -euo pipefail
umask 077
cd "$(dirname "$0")/.."
BUILD=${1:-build}
BIN=$BUILD/bin
DEV=$BUILD/dev
mkdir -p "$BIN" "$DEV/etc"
chmod 700 "$DEV"

secret() {  # secret FILE BYTES: a random value, kept when the file exists
  local file=$1 bytes=$2
  if [ ! -s "$file" ]; then
    openssl rand -hex "$bytes" >"$file.tmp"
    chmod 600 "$file.tmp"
    mv "$file.tmp" "$file"
  fi
}

secret "$DEV/p12_password" 16
secret "$DEV/token_key" 32
secret "$DEV/client_secret" 24

P12=$BIN/server.p12
if [ ! -s "$P12" ] || ! openssl pkcs12 -in "$P12" -noout -passin "file:$DEV/p12_password" 2>/dev/null; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 825 \
    -subj "/CN=localhost/O=Orvane Storage development" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
  openssl pkcs12 -export -name orvanes -inkey "$work/key.pem" -in "$work/cert.pem" \
    -passout "file:$DEV/p12_password" -out "$work/server.p12"
  install -m 600 "$work/server.p12" "$P12"
  rm -rf "$work"
  trap - EXIT
  echo "dev-deploy: made $P12 (self-signed, CN=localhost)"
fi

USERS=$DEV/pelk_users
if [ ! -s "$USERS" ]; then
  user=admin
  password=$(openssl rand -base64 12 | tr -d '/+=' | cut -c1-12)
  hash=$(printf '%s' "$password" | openssl passwd -6 -stdin)
  printf '%s:%s\n' "$user" "$hash" >"$USERS.tmp"
  chmod 600 "$USERS.tmp"
  mv "$USERS.tmp" "$USERS"
  echo "dev-deploy: development login (shown once, only its hash is kept in $USERS):"
  echo "  user:     $user"
  echo "  password: $password"
fi
