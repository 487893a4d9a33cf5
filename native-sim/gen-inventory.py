#!/usr/bin/env python3
"""Writes a simulator inventory with N adapter functions, for benchmarks.

Usage: gen-inventory.py N [-o FILE | --split DIR] [--targets T] [--path-sets P]

The functions cycle through the kinds of the sample inventory: Fibre Channel (two ports,
phys and connectors), SAS, NVMe and network adapters. Storage adapters get T targets with one
logical unit each; one multipath director gets P path sets (every fifth one degraded).
--split DIR writes the split form (DIR/index.json and one DIR/adapter-<id>.json per adapter),
with which a call about one adapter reads only that adapter's file.
"""
import argparse
import json
import os
import sys

KINDS = [
    # (protocol, adapter type, model, ports)
    ("fc", 9, "Tarvik FC-3202 32Gb Fibre Channel HBA", 2),
    ("sas", 17, "Tarvik SAS-2416 24Gb SAS HBA", 1),
    ("pcie", 14, "Tarvik NVS-1400 NVMe Switch Card", 1),
    ("net", 13, "Tarvik NX-2100 100GbE Network Adapter", 2),
]


def param(key, name, value, pid):
    return {
        "ParamType": "misc", "Enabled": True, "Key": key, "FriendlyName": name, "KeyType": 0,
        "ValType": 4, "GroupId": 1, "CurrValChangeable": True, "ParamId": pid, "CurrVal": value,
        "DefVal": value, "Stores": [{"Id": 2, "SavedVal": value}], "WidgetType": 3,
        "MinVal": 0, "MaxVal": 7,
    }


def stats(protocol, n):
    if protocol == "fc":
        return "FcStats", {"CrcErrors": str(n % 7), "TxBytes": str(1000000 + n), "RxBytes": str(2000000 + n)}
    if protocol == "sas":
        return "SasStats", {"InvalidDwords": str(n % 5), "LinkChanges": "1"}
    if protocol == "pcie":
        return "PciStats", {"LastReset": "2024-03-01 00:00:00 UTC", "TlpPostedIn": str(n * 10), "ErrBadTlp": "0"}
    return "NetStats", {"TimeSinceLastReset": "60", "RxQueues": [], "TxQueues": []}


def function(n):
    protocol, adap_type, model, ports = KINDS[n % len(KINDS)]
    func = {
        "Protocol": protocol,
        "AdapterType": adap_type,
        "DiscMethod": "tarvikDriver",
        "ModelName": model,
        "SerialNumber": "TVKGEN%06d" % n,
        "FwVersion": "1.0.0",
        "FlashVersion": "1.0.0",
        "LocateStatus": "Off",
        "PciVenId": 7640, "PciDevId": 4096 + n % len(KINDS), "PciSsVenId": 7640, "PciSsDevId": 32,
        "PciDomain": n // 65536, "PciBus": (n // 256) % 256, "PciDevice": (n // 8) % 32, "PciFunction": n % 8,
        "PciCurrLinkWidth": 8, "PciMaxLinkWidth": 8, "PciCurrLinkSpeed": 4, "PciMaxLinkSpeed": 4,
        "Parameters": [param("IntCoalescing", "Interrupt Coalescing", n % 8, 101)],
        "TempSensors": [{"Description": "Controller", "TempState": "Normal", "Id": 0, "Temperature": 50 + n % 30}],
        "Ports": [{"Id": str(p), "Protocol": protocol, "PortState": "Online", "PortStateNum": 5} for p in range(ports)],
        "Phys": [],
        "Connectors": [{"Id": str(p), "Name": str(p), "Type": "SFP28"} for p in range(ports)],
    }
    if protocol != "net":
        func["FlashMgt"] = {"Commands": ["upload"], "Format": "bin", "ImgName": "Firmware"}
        func["LocateBeacon"] = {"Commands": ["start", "stop"]}
    for p in range(ports):
        key, value = stats(protocol, n + p)
        func["Phys"].append({"Id": str(p), "Protocol": protocol, "PhyState": "Link up", "PhyStateNum": 5,
                             "ResetStats": {"Commands": ["reset"]}, key: value})
    return func


def targets(n, count):
    protocol, _, _, ports = KINDS[n % len(KINDS)]
    if protocol == "net":
        return None
    out = {}
    for t in range(count):
        out[str(t)] = {
            "Target": {"StorageState": "active", "AdapPortId": t % ports, "AdapPortList": [str(t % ports)],
                       "TargetId": t, "OsTargetId": t},
            "LogicalUnits": {"0": {"StorageState": "active", "LuId": 0, "DeviceType": 0, "BlockSize": 512,
                                   "VendorId": "ORVARR", "ProductId": "GenVol", "SerialNumber": "GV%06d%03d" % (n, t),
                                   "BlockCount": "2097152", "Capacity": "1.00 GB",
                                   "DevStats": [], "WriteReadErrors": [], "TapeAlertFlags": [],
                                   "DataCompression": []}},
        }
    return out


def path_set(i):
    degraded = i % 5 == 4
    paths = []
    for p in range(2):
        failed = degraded and p == 1
        paths.append({"Id": str(p), "PathNumber": p, "IsPersistent": True, "IsConfigurable": True,
                      "StateRdStr": "Failed" if failed else "Active", "StateWrStr": "Failed" if failed else "Active",
                      "StateRd": 3 if failed else 0, "StateWr": 3 if failed else 0,
                      "BytesRd": "0" if failed else str(4096 * (i + 1)), "BytesWr": "0", "CommandsTotal": str(i),
                      "CommandErrors": 1 if failed else 0, "Parameters": []})
    return {"TargetId": i // 8, "LuId": i % 8, "IsPersistent": True, "IsPsConfigurable": True,
            "PsStatus": 2 if degraded else 0, "PsStatusStr": "Degraded" if degraded else "Online",
            "Identifier": "600a0b8000%022x" % i, "ResetStats": {"Commands": ["reset"]},
            "Configuration": {"Commands": ["save", "delete"]}, "Paths": paths}


def inventory(n, target_count, path_sets):
    adapters = {}
    for i in range(n):
        entry = {"Function": function(i)}
        t = targets(i, target_count)
        if t is not None:
            entry["StorageTargets"] = t
        adapters["%04d" % i] = entry
    director = {
        "Director": {"ModelName": "Tarvik Multipath Director", "DriverName": "tvkmpd", "IsVirtual": True,
                     "Rescan": {"Commands": ["start"]}, "Configuration": {"Commands": ["save"]}},
        "PathSets": {str(i): path_set(i) for i in range(path_sets)},
    }
    return {"Adapters": adapters, "MpDirectors": {"0": director}}


def write_split(inv, folder):
    """Writes the split form of inventory inv into folder: index.json holds the adapter ids in
    order (as its "Adapters" list) and the rest of the inventory; each adapter goes into
    adapter-<id>.json. Adapter files of earlier runs that the index does not name are removed."""
    os.makedirs(folder, exist_ok=True)
    ids = list(inv["Adapters"])
    for name in os.listdir(folder):
        if name.startswith("adapter-") and name.endswith(".json") and name[8:-5] not in ids:
            os.remove(os.path.join(folder, name))
    for adapter_id, entry in inv["Adapters"].items():
        with open(os.path.join(folder, "adapter-%s.json" % adapter_id), "w", encoding="utf-8") as f:
            f.write(json.dumps(entry, indent=1) + "\n")
    index = {k: (ids if k == "Adapters" else v) for k, v in inv.items()}
    with open(os.path.join(folder, "index.json"), "w", encoding="utf-8") as f:
        f.write(json.dumps(index, indent=1) + "\n")


def main(argv):
    ap = argparse.ArgumentParser(description="Write a simulator inventory with N adapter functions.")
    ap.add_argument("count", type=int, help="number of adapter functions")
    ap.add_argument("-o", "--output", help="output file (default: standard output)")
    ap.add_argument("--targets", type=int, default=2, help="storage targets per storage adapter")
    ap.add_argument("--path-sets", type=int, default=4, help="path sets of the multipath director")
    ap.add_argument("--split", metavar="DIR",
                    help="write the split form instead: DIR/index.json and DIR/adapter-<id>.json")
    args = ap.parse_args(argv)
    if args.count < 0 or args.targets < 0 or args.path_sets < 0:
        ap.error("counts must not be negative")
    if args.split and args.output:
        ap.error("--split and --output exclude each other")
    if args.split:
        write_split(inventory(args.count, args.targets, args.path_sets), args.split)
        return 0
    text = json.dumps(inventory(args.count, args.targets, args.path_sets), indent=1) + "\n"
    if args.output:
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
