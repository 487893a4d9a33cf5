#!/usr/bin/env bash
# Starts the development deployment made by dev-deploy.sh in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
BIN=$BUILD/bin
DEV=$BUILD/dev

for f in "$BIN/orvanesd" "$BIN/server.p12" "$DEV/p12_password" "$DEV/token_key" "$DEV/client_secret"; do
  [ -e "$f" ] || { echo "dev-run: $f is missing; run 'make dev-deploy' first" >&2; exit 1; }
done

export ORVANES_P12_PASSWORD_FILE=$DEV/p12_password
export ORVANES_TOKEN_KEY_FILE=$DEV/token_key
export ORVANES_CLIENT_SECRET_FILE=$DEV/client_secret
export ORVANES_ETC_DIR=$DEV/etc
export ORVANES_TMP_DIR=${ORVANES_TMP_DIR:-$DEV/tmp}
mkdir -p "$ORVANES_TMP_DIR"
export PELK_USERS_FILE=$DEV/pelk_users
export PELK_SIM_INVENTORY=${PELK_SIM_INVENTORY:-$BIN/sample-inventory.json}
export PELK_SIM_STATE=${PELK_SIM_STATE:-$DEV/pelk_state.json}
PORT=${ORVANES_PORT:-40501}

echo "Orvane Storage API: https://localhost:$PORT/api/v1"
echo "  try: curl -k -u admin:<password printed by dev-deploy> https://localhost:$PORT/api/v1"
echo "  (self-signed certificate: -k, or --cacert with the certificate from $BIN/server.p12)"
echo "Ctrl+C only stops the SSDP responder (the API keeps serving); stop the service with Ctrl+\\ or kill."
exec "$BIN/orvanesd" "${@:2}"
