#!/usr/bin/env bash
# Opens the desktop runner against the development deployment: starts the service with
# scripts/dev-run.sh when nothing answers on its port yet (and stops it again when the window
# closes), then starts orvanes-desktop with the service's address.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
PORT=${ORVANES_PORT:-40501}
EXE=$BUILD/bin/desktop/orvanes-desktop
[ -x "$EXE" ] || { echo "run-desktop: $EXE is missing (GTK 3 / WebKitGTK 4.1 development files not found at build time?)" >&2; exit 1; }

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }
SVC=
if ! port_open; then
  ./scripts/dev-run.sh "$BUILD" &
  SVC=$!
  trap '[ -n "$SVC" ] && kill "$SVC" 2>/dev/null; wait 2>/dev/null' EXIT
  for _ in $(seq 100); do port_open && break; kill -0 "$SVC" 2>/dev/null || exit 1; sleep 0.1; done
fi
echo "run-desktop: opening https://localhost:$PORT (first contact asks you to accept the development certificate)"
"$EXE" "https://localhost:$PORT" "$@"
