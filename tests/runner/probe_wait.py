#!/usr/bin/env python3
# Waits until the runner's probe file (ORVANES_DESKTOP_PROBE) shows the client in the state a test
# expects: the file holds a whole JSON document, the client's text contains every TEXT given
# (with none: the client was looked at), every --control is on screen, and every --state
# HOST=STATE holds for the fleet page's rows (STATE may list alternatives: ok|signin). The runner
# rewrites the file whenever what it shows changes, so the wait ends as soon as the state is
# reached. Gives up after --limit seconds (default 30), or when the process --pid names has ended;
# prints the last probe when the state was not reached.
#   probe_wait.py [--limit S] [--pid PID] [--control KEY]... [--state HOST=STATE]... FILE [TEXT ...]
#   probe_wait.py --center KEY [--limit S] [--pid PID] FILE
#     waits for the control KEY ("#id", "[data-trust=host:port]") and prints the window
#     coordinates of its center, "X Y", for xdotool.
# Exit 0 when the state was reached, 1 otherwise.
import argparse
import json
import sys
import time


def read(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def missing(probe, texts, controls, states):
    """What the probe does not show yet, in words; empty when everything is there."""
    page = (probe or {}).get('page') or {}
    if not page:
        return ['the client']
    text = page.get('text') or ''
    out = [repr(t) for t in texts if t not in text]
    shown = page.get('controls') or {}
    out += ['control %s' % c for c in controls if c not in shown]
    hosts = page.get('hosts') or {}
    for s in states:
        host, _, want = s.partition('=')
        if hosts.get(host) not in want.split('|'):
            out.append('%s in state %s (now %s)' % (host, want, hosts.get(host)))
    return out


def alive(pid):
    if pid is None:
        return True
    try:
        with open('/proc/%d/stat' % pid) as f:
            state = f.read().rsplit(')', 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in ('Z', 'X')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--limit', type=float, default=30.0)
    ap.add_argument('--pid', type=int)
    ap.add_argument('--control', action='append', default=[])
    ap.add_argument('--state', action='append', default=[])
    ap.add_argument('--center')
    ap.add_argument('file')
    ap.add_argument('texts', nargs='*')
    a = ap.parse_args()
    controls = a.control + ([a.center] if a.center else [])
    end = time.monotonic() + a.limit
    while True:
        probe = read(a.file)
        lacking = missing(probe, a.texts, controls, a.state)
        if not lacking or time.monotonic() >= end or not alive(a.pid):
            break
        time.sleep(0.05)
    if lacking:
        print('probe: %s' % (json.dumps(probe) if probe is not None else '(none)'), file=sys.stderr)
        print('probe never showed %s' % ' and '.join(lacking), file=sys.stderr)
        return 1
    if a.center:
        box = probe['page']['controls'][a.center]
        print('%d %d' % (box['x'] + box['w'] // 2, box['y'] + box['h'] // 2))
    return 0


if __name__ == '__main__':
    sys.exit(main())
