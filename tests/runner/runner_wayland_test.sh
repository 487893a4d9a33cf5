#!/usr/bin/env bash
# The runner on Wayland (a headless weston compositor) with its own session bus: the window gets
# a header bar with the title "Orvane Storage" and a close button, checked in-process by the
# runner's test mode. Exits 77 (skipped) only when no Wayland compositor can be started here.
set -uo pipefail
EXE=${ORVANES_DESKTOP_EXE:?}
OUT=${ORVANES_TEST_OUT:?}
mkdir -p "$OUT"

if [ "${1:-}" != --inner ]; then
  for t in weston dbus-run-session python3; do
    command -v "$t" >/dev/null || { echo "SKIP: $t is not installed; no Wayland compositor can be started"; exit 77; }
  done
  WORK=$(mktemp -d "$OUT/wayland-XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
  export WORK HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run" XDG_CONFIG_HOME="$WORK/home/.config"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  unset DISPLAY
  dbus-run-session -- "$0" --inner
  exit $?
fi

WESTON=
RUNNER=
finish() {
  [ -n "$RUNNER" ] && kill "$RUNNER" 2>/dev/null && wait "$RUNNER" 2>/dev/null
  [ -n "$WESTON" ] && kill "$WESTON" 2>/dev/null && wait "$WESTON" 2>/dev/null
}
trap finish EXIT

SOCKET=orvanes-test-$$
weston --backend=headless-backend.so --socket="$SOCKET" --idle-time=0 --width=1600 --height=1200 \
  >"$WORK/weston.log" 2>&1 &
WESTON=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/$SOCKET" ] && break; kill -0 "$WESTON" 2>/dev/null || break; sleep 0.1; done
if [ ! -S "$XDG_RUNTIME_DIR/$SOCKET" ]; then
  echo "SKIP: weston did not start:"; cat "$WORK/weston.log"; exit 77
fi

GDK_BACKEND=wayland WAYLAND_DISPLAY=$SOCKET ORVANES_DESKTOP_PROBE="$WORK/probe.json" \
  "$EXE" "wayland-arg" >"$WORK/runner.log" 2>&1 &
RUNNER=$!
"$(dirname "$0")/probe_wait.py" --pid "$RUNNER" "$WORK/probe.json"
if [ ! -s "$WORK/probe.json" ]; then
  echo "FAIL: the runner wrote no probe"; cat "$WORK/runner.log"; exit 1
fi
python3 - "$WORK/probe.json" <<'PY'
import json, sys
p = json.load(open(sys.argv[1]))
fail = 0
def check(what, ok):
    global fail
    print(("ok: " if ok else "FAIL: ") + what)
    fail |= not ok
check("runs on Wayland", p["display"] == "wayland")
hb = p.get("headerBar") or {}
check("header bar titled \"Orvane Storage\"", hb.get("title") == "Orvane Storage")
check("header bar shows its close button", hb.get("closeButton") is True)
check("header bar visible", hb.get("visible") is True)
check("window at least 1100x820", p.get("width", 0) >= 1100 and p.get("height", 0) >= 820)
sys.exit(fail)
PY
