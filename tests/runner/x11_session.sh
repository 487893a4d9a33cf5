# shellcheck shell=bash
# The X session of the runner's X11 tests, sourced by them (bash): an X server (Xvfb) of the
# test's own with a HOME and XDG folders in the test's work folder, a session bus
# (dbus-run-session, the script started again inside it with --inner), a window manager (openbox)
# and a secret service (gnome-keyring with a keyring of the test's own). What a test starts is
# stopped again and its files go with its work folder, also when it fails or is stopped from
# outside.
#
# Outside the session bus:
#   x11_need_tools REASON TOOL...   exits 77 (skipped) when a TOOL is not installed
#   x11_start_display PREFIX        WORK=$OUT/PREFIX-XXXXXX, Xvfb on a free display (exits 77 when
#                                   it does not start), DISPLAY, HOME and XDG_* exported
#   x11_show_logs FILE...           the last lines of each FILE that exists
# Inside (after `dbus-run-session -- "$0" --inner`):
#   x11_inner_begin                 fail=0, PIDS=() stopped at the exit; check DESCRIPTION COMMAND...
#   x11_start_openbox               openbox, waited for until it manages the screen
#   x11_start_keyring               gnome-keyring-daemon, unlocked; secrets_up says when it serves

x11_need_tools() {  # x11_need_tools REASON TOOL...
  local why=$1 t
  shift
  for t in "$@"; do
    command -v "$t" >/dev/null || { echo "SKIP: $t is not installed; $why"; exit 77; }
  done
}

x11_cleanup() {
  # Waited for even when it is gone already (stopped with the test): its socket must be gone
  # before the folder can be.
  if [ -n "${XVFB_PID:-}" ]; then
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
  fi
  [ "${X11_DIR_MADE:-0}" = 1 ] && rmdir /tmp/.X11-unix 2>/dev/null
  [ -n "${WORK:-}" ] && rm -rf "$WORK"
}

x11_start_display() {  # x11_start_display PREFIX
  WORK=$(mktemp -d "$OUT/$1-XXXXXX")
  XVFB_PID=
  # The X server makes its socket folder in /tmp when there is none; it goes again with it.
  X11_DIR_MADE=1
  [ -e /tmp/.X11-unix ] && X11_DIR_MADE=0
  trap x11_cleanup EXIT
  # Stopped from outside (a time-out): the cleanup still runs.
  trap 'exit 143' TERM INT
  exec 3>"$WORK/display"
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset >"$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  exec 3>&-
  for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  if [ ! -s "$WORK/display" ]; then
    echo "SKIP: Xvfb did not start:"; cat "$WORK/xvfb.log"; exit 77
  fi
  DISPLAY=":$(head -n1 "$WORK/display")"
  export DISPLAY
  export WORK HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run" XDG_CONFIG_HOME="$WORK/home/.config" \
    XDG_DATA_HOME="$WORK/home/.local/share" XDG_CACHE_HOME="$WORK/home/.cache"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  unset WAYLAND_DISPLAY
}

x11_show_logs() {  # x11_show_logs FILE...
  local f
  for f in "$@"; do
    [ -f "$f" ] && { echo "--- ${f#"$WORK"/}"; tail -n 40 "$f"; }
  done
  return 0
}

check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}

x11_finish() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
}

x11_inner_begin() {
  # shellcheck disable=SC2034 # read by the test that sources this file
  fail=0
  PIDS=()
  trap x11_finish EXIT
  trap 'exit 143' TERM INT
}

x11_start_openbox() {
  openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
}

secrets_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}

# The secret service of this session: a login keyring in the test's HOME, made and unlocked with a
# password of this run, so that storing a secret asks no one (a keyring started on demand by the
# bus would prompt for a new keyring's password).
x11_start_keyring() {
  printf '%s' "keyring-$$-$RANDOM" >"$WORK/keyring-pw"
  gnome-keyring-daemon --foreground --unlock --components=secrets <"$WORK/keyring-pw" >"$WORK/keyring.log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 100); do secrets_up && break; sleep 0.1; done
}
