#!/usr/bin/env python3
"""Resident memory of a process by mapping, from /proc/PID/smaps: one line per file (its text,
data and relocation pages together) and per kind of anonymous memory (heap, thread stacks and
arenas, other), largest first, with the part that is private to the process.

    bench/load/rss_by_mapping.py PID [--detail]

--detail splits each file into its mappings (r-xp text, r--p read-only data and relocations,
rw-p data) and lists each anonymous mapping with its size (thread stacks and allocator arenas are
large mappings of which little is resident)."""
import argparse
import collections
import os
import sys


def mappings(pid):
    """Yields (name, perms, fields) per mapping of /proc/PID/smaps; fields in KiB (Size too)."""
    name = perms = None
    fields = {}
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            parts = line.split()
            if "-" in parts[0] and len(parts) >= 5 and ":" in parts[3]:
                if name is not None:
                    yield name, perms, fields
                perms = parts[1]
                path = parts[5] if len(parts) > 5 else ""
                if not path:
                    path = "[anonymous]"
                name = path
                fields = {}
            elif parts[0].endswith(":") and len(parts) >= 2 and parts[1].isdigit():
                fields[parts[0][:-1]] = int(parts[1])
    if name is not None:
        yield name, perms, fields


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("pid", type=int)
    ap.add_argument("--detail", action="store_true")
    args = ap.parse_args()
    exe = os.path.realpath(f"/proc/{args.pid}/exe")
    rss = collections.Counter()
    private = collections.Counter()
    for name, perms, fields in mappings(args.pid):
        label = name
        if name == exe:
            label = "[executable] " + os.path.basename(name)
        elif name.startswith("/"):
            label = os.path.basename(name)
        if args.detail:
            label += " " + perms
            if name == "[anonymous]":
                label += f" {fields.get('Size', 0)} KiB mapping"
        rss[label] += fields.get("Rss", 0)
        private[label] += fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)
    total = sum(rss.values())
    print(f"{'KiB Rss':>9} {'private':>9}  mapping")
    for label, kib in rss.most_common():
        if kib == 0:
            continue
        print(f"{kib:9d} {private[label]:9d}  {label}")
    print(f"{total:9d} {sum(private.values()):9d}  total")
    return 0


if __name__ == "__main__":
    sys.exit(main())
