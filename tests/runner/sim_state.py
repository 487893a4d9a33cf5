#!/usr/bin/env python3
"""Changes the stand-in adapter library's state file the way the library itself does: under an
exclusive flock of the file, as a merge patch that replaces one adapter's list of phys, so that
the next read of the library reports counters that moved (traffic and errors on a real link).

  sim_state.py bump STATE INVENTORY ADAPTER PHY GROUP.COUNTER DELTA
      adds DELTA to one statistics counter of a phy (for example NetStats RxErrors.CrcErrors)
  sim_state.py set STATE INVENTORY ADAPTER MEMBER ID KEY JSON
      sets KEY of the element ID of one adapter's list MEMBER (Ports, Phys, Connectors) to the
      JSON value (for example a port that goes down: Ports 0 PortStateNum 4)
"""
import fcntl
import json
import sys


def current_list(state, inventory, adapter, member):
    listed = state.get("Adapters", {}).get(adapter, {}).get("Function", {}).get(member)
    if listed is not None:
        return listed
    with open(inventory, encoding="utf-8") as f:
        return json.load(f)["Adapters"][adapter]["Function"].get(member, [])


def change(state_path, inventory, adapter, member, edit):
    with open(state_path, "a+", encoding="utf-8") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.seek(0)
        text = f.read()
        state = json.loads(text) if text.strip() else {}
        items = current_list(state, inventory, adapter, member)
        edit(items)
        state.setdefault("Adapters", {}).setdefault(adapter, {}).setdefault("Function", {})[member] = items
        f.seek(0)
        f.truncate()
        f.write(json.dumps(state))


def main(argv):
    if len(argv) == 8 and argv[1] == "bump":
        _, _, state, inventory, adapter, phy, counter, delta = argv

        def edit(phys):
            for p in phys:
                if p.get("Id") != phy:
                    continue
                for group in ("NetStats", "FcStats", "SasStats", "PciStats"):
                    if group in p:
                        node = p[group]
                        *path, last = counter.split(".")
                        for k in path:
                            node = node.setdefault(k, {})
                        node[last] = str(int(node.get(last, "0")) + int(delta))

        change(state, inventory, adapter, "Phys", edit)
        return 0
    if len(argv) == 9 and argv[1] == "set":
        _, _, state, inventory, adapter, member, elem, key, value = argv

        def edit_one(items):
            for item in items:
                if item.get("Id") == elem:
                    item[key] = json.loads(value)

        change(state, inventory, adapter, member, edit_one)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
