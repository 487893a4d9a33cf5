#!/usr/bin/env python3
# Waits until the runner's probe file (ORVANES_DESKTOP_PROBE) shows the client in the state a test
# expects: the file holds a whole JSON document and the client's text contains every TEXT given
# (with none: the client was looked at). The runner rewrites the file whenever what it shows
# changes, so the wait ends as soon as the state is reached. Gives up after --limit seconds
# (default 30), or when the process --pid names has ended; prints the last probe either way.
#   probe_wait.py [--limit S] [--pid PID] FILE [TEXT ...]
# Exit 0 when the state was reached, 1 otherwise.
import argparse
import json
import os
import sys
import time


def shown(path, texts):
    try:
        with open(path) as f:
            probe = json.load(f)
    except (OSError, ValueError):
        return None, False
    page = probe.get('page') or {}
    text = page.get('text') or ''
    return probe, bool(page) and all(t in text for t in texts)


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
    ap.add_argument('file')
    ap.add_argument('texts', nargs='*')
    a = ap.parse_args()
    end = time.monotonic() + a.limit
    while True:
        probe, ok = shown(a.file, a.texts)
        if ok or time.monotonic() >= end or not alive(a.pid):
            break
        time.sleep(0.05)
    print('probe: %s' % (json.dumps(probe) if probe is not None else '(none)'))
    if not ok:
        print('probe never showed %s' % (' and '.join(repr(t) for t in a.texts) or 'the client'))
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
