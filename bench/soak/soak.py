"""The soak driver of bench/soak/run.sh: steady mixed traffic, samples, a summary."""
import argparse
import base64
import http.client
import json
import os
import socket
import ssl
import threading
import time
import urllib.parse

ap = argparse.ArgumentParser()
ap.add_argument("--url", required=True)
ap.add_argument("--pid", type=int, required=True)
ap.add_argument("--work", required=True)
ap.add_argument("--user", required=True)
ap.add_argument("--ssdp-port", type=int, required=True)
ap.add_argument("--duration", type=float, default=600)
ap.add_argument("--rate", type=float, default=20)
args = ap.parse_args()

host_port = urllib.parse.urlsplit(args.url).netloc
password = open(os.path.join(args.work, "password")).read().strip()
client_secret = open(os.path.join(args.work, "client_secret")).read().strip()
basic = "Basic " + base64.b64encode(f"{args.user}:{password}".encode()).decode()
sys_path = "/api/v1/Systems/" + socket.gethostname()
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE

lock = threading.Lock()
counts = {}        # kind -> answers as expected
unexpected = []    # (kind, status, first bytes)
stop_at = time.monotonic() + args.duration


def note(kind, ok, status=None, body=b""):
    with lock:
        if ok:
            counts[kind] = counts.get(kind, 0) + 1
        elif len(unexpected) < 50:
            unexpected.append((kind, status, body[:160]))
        else:
            unexpected.append(None)


class Client:
    """One keep-alive HTTPS connection from one source address."""

    def __init__(self, source="127.0.0.1"):
        self.source = source
        self.conn = None

    def request(self, method, path, body=None, headers=None):
        for attempt in range(2):
            if self.conn is None:
                h, p = host_port.rsplit(":", 1)
                self.conn = http.client.HTTPSConnection(h, int(p), context=ctx, timeout=60,
                                                        source_address=(self.source, 0))
            try:
                self.conn.request(method, path, body=body, headers=headers or {})
                r = self.conn.getresponse()
                data = r.read()
                if r.getheader("connection", "").lower() == "close":
                    self.conn.close()
                    self.conn = None
                return r.status, data, r
            except (http.client.HTTPException, OSError):
                self.conn.close()
                self.conn = None
                if attempt:
                    raise
        raise RuntimeError("unreachable")


def get_json(c, kind, path, headers=None, expect=200):
    status, data, _ = c.request("GET", path, headers=headers)
    ok = status == expect
    note(kind, ok, status, data)
    return json.loads(data) if ok and data else None


def post_json(c, kind, path, obj, headers=None, expect=200):
    h = {"content-type": "application/json", **(headers or {})}
    status, data, _ = c.request("POST", path, json.dumps(obj).encode(), h)
    note(kind, status == expect, status, data)
    return json.loads(data) if status == expect and data else None


auth = {"authorization": basic}


def reader():
    """Root, system, PCIe collection and elements, storage, multipath, with Basic credentials."""
    c = Client()
    get_json(c, "root", "/api/v1")
    yield
    get_json(c, "system", sys_path, auth)
    yield
    coll = get_json(c, "pcie collection", sys_path + "/PcieFunctions", auth) or {}
    yield
    for m in coll.get("Members", [])[:2]:
        f = get_json(c, "pcie function", m["Url"], auth) or {}
        yield
        for key in ("Ports", "Phys", "Connectors"):
            for e in (f.get(key) or [])[:1]:
                get_json(c, "pcie element", e["Url"], auth)
                yield
    get_json(c, "storage targets", sys_path + "/PcieFunctions/0123/StorageTargets", auth)
    yield
    get_json(c, "storage target", sys_path + "/PcieFunctions/0123/Ports/0/StorageTargets/0", auth)
    yield
    get_json(c, "logical unit", sys_path + "/PcieFunctions/0123/Ports/0/StorageTargets/0/LogicalUnits/1", auth)
    yield
    mpds = get_json(c, "mp directors", sys_path + "/MpDirectors", auth) or {}
    yield
    for m in (mpds.get("Members") or [])[:1]:
        get_json(c, "mp path sets", m["Url"] + "/PathSets", auth)
        yield


def sign_ins():
    """Right passwords (Basic probe and token grant, then the token in use) and wrong ones from
    rotating addresses."""
    c = Client()
    n = 0
    token = None
    client_id = None
    while True:
        n += 1
        # The probe's answer is its status; its body is not a JSON record.
        status, data, _ = c.request("GET", "/api/v1/AuthGrant", headers=auth)
        note("sign-in right", status == 200, status, data)
        yield
        wrong = Client(f"127.0.{3 + n // 250 % 4}.{1 + n % 250}")
        bad = "Basic " + base64.b64encode(f"{args.user}:wrong-{n}".encode()).decode()
        status, data, _ = wrong.request("GET", "/api/v1/AuthGrant", headers={"authorization": bad})
        note("sign-in wrong", status == 401, status, data)  # a 401's body is not JSON
        wrong.conn and wrong.conn.close()
        yield
        if token is None or n % 100 == 0:
            reg = post_json(c, "register", "/api/v1/RegisterClient",
                            {"ClientType": "public", "ProductId": "orvanes", "ProductName": "Orvane Storage"})
            client_id = reg["ClientId"] if reg else None
            form = urllib.parse.urlencode({"grant_type": "password", "scope": "global", "client_id": client_id,
                                           "client_secret": client_secret, "username": args.user,
                                           "password": password})
            status, data, _ = c.request("POST", "/api/v1/AuthGrant", form.encode(),
                                        {"content-type": "application/x-www-form-urlencoded"})
            note("token grant", status == 200, status, data)
            token = json.loads(data)["access_token"] if status == 200 else None
            yield
        if token:
            get_json(c, "bearer", sys_path, {"authorization": "Bearer " + token, "tarvik-client-id": client_id})
            yield


def changes():
    """A settings change, a firmware upload and, now and then, a report run and download."""
    c = Client()
    n = 0
    while True:
        n += 1
        post_json(c, "settings change", sys_path + "/Diagnostics",
                  {"Url": "x", "Commands": [], "Command": "update", "NewHiddenKeys": ["perfMode"]}, auth)
        yield
        func = get_json(c, "pcie function", sys_path + "/PcieFunctions/0123", auth)
        if func and func.get("FlashMgt"):
            func["FlashMgt"]["Command"] = "upload"
            b = "soakboundary7"
            body = (f"--{b}\r\nContent-Disposition: form-data; name=\"JsonData\"\r\n"
                    f"Content-Type: application/json\r\n\r\n{json.dumps(func)}\r\n"
                    f"--{b}\r\nContent-Disposition: form-data; name=\"FileData\"; filename=\"fw.bin\"\r\n"
                    f"Content-Type: application/octet-stream\r\n\r\nPELKFW:9.{n % 100}.0\r\n--{b}--\r\n").encode()
            status, data, _ = c.request("POST", sys_path + "/PcieFunctions/0123/FlashManagement", body,
                                        {**auth, "content-type": f"multipart/form-data; boundary={b}"})
            note("firmware upload", status == 200, status, data)
        yield
        if n % 20 == 1:
            cmd = {"Url": "x", "Commands": [], "Format": "tgz", "Enabled": True, "InProg": False}
            started = post_json(c, "report run", sys_path + "/Report", {**cmd, "Command": "start"}, auth)
            path = started.get("FilePath") if started else None
            end = time.monotonic() + 300
            st = {"InProg": True}
            while path and st and st.get("InProg") and time.monotonic() < end:
                yield
                st = get_json(c, "report status", sys_path + "/Report", auth)
            if path and st and not st.get("InProg"):
                status, data, r = c.request("POST", sys_path + "/Report",
                                            json.dumps({**cmd, "Command": "download", "FilePath": path}).encode(),
                                            {**auth, "content-type": "application/json"})
                note("report download", status == 200 and data[:2] == b"\x1f\x8b", status, data[:20])
                post_json(c, "report cancel", sys_path + "/Report", {**cmd, "Command": "cancel", "FilePath": path}, auth)
            yield


def ssdp():
    """M-SEARCH for the service type, answered or not (loopback is not a searchable subnet)."""
    msg = (f"M-SEARCH * HTTP/1.1\r\nHOST: 239.192.65.84:{args.ssdp_port}\r\nMAN: \"ssdp:discover\"\r\n"
           "MX: 1\r\nST: urn:tarvikor:service:orvanes-rest:1\r\n\r\n").encode()
    while True:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.settimeout(0.2)
        s.sendto(msg, ("127.0.0.1", args.ssdp_port))
        try:
            s.recvfrom(2048)
            note("ssdp answered", True)
        except socket.timeout:
            note("ssdp sent", True)
        s.close()
        yield


def forever(make):
    while True:
        yield from make()


def resilient(make):
    """The steps of `make()` again and again; a step that raises counts as an unexpected answer
    and starts the client afresh (a generator that raised cannot go on)."""
    while True:
        try:
            yield from make()
        except Exception as e:  # noqa: BLE001 - every failure is reported, none ends the soak
            note(make.__name__, False, None, repr(e).encode())
            yield


def drive(gen, rate):
    """Runs the steps of `gen` at `rate` steps per second until the end of the soak."""
    period = 1.0 / rate
    nxt = time.monotonic()
    while time.monotonic() < stop_at:
        try:
            next(gen)
        except Exception as e:  # a failed request counts as an unexpected answer
            note(gen.__name__ if hasattr(gen, "__name__") else "step", False, None, repr(e).encode())
        nxt += period
        delay = nxt - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        else:
            nxt = time.monotonic()


def sample():
    pid = args.pid
    rss = 0
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            rss = int(line.split()[1])
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    threads = len(os.listdir(f"/proc/{pid}/task"))
    children = 0
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                stat = open(f"/proc/{p}/stat").read()
                if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
                    children += 1
            except OSError:
                pass
    return rss, fds, threads, children


shares = {"readers": 0.45, "sign-ins": 0.3, "changes": 0.15, "ssdp": 0.1}
workers = []
for i in range(3):
    workers.append(threading.Thread(target=drive, args=(forever(reader), args.rate * shares["readers"] / 3)))
workers.append(threading.Thread(target=drive, args=(resilient(sign_ins), args.rate * shares["sign-ins"])))
workers.append(threading.Thread(target=drive, args=(resilient(changes), args.rate * shares["changes"])))
workers.append(threading.Thread(target=drive, args=(resilient(ssdp), args.rate * shares["ssdp"])))
start = time.monotonic()
for w in workers:
    w.daemon = True
    w.start()

samples = []
print(f"soak: {args.duration:.0f} s at {args.rate:g} requests/s from {len(workers)} clients; samples every 10 s")
print(f"  {'t/s':>5} {'RSS/KiB':>8} {'fds':>4} {'threads':>7} {'children':>8}")
while True:
    t = time.monotonic() - start
    s = sample()
    samples.append((t, *s))
    print(f"  {t:5.0f} {s[0]:8d} {s[1]:4d} {s[2]:7d} {s[3]:8d}", flush=True)
    if time.monotonic() >= stop_at:
        break
    time.sleep(min(10, max(0.0, stop_at - time.monotonic())))
for w in workers:
    w.join(timeout=90)
time.sleep(1)
final = sample()
samples.append((time.monotonic() - start, *final))

base = next((s for s in samples if s[0] >= 60), samples[0])
print(f"  after the traffic: RSS {final[0]} KiB, fds {final[1]}, threads {final[2]}, children {final[3]}")
print("growth after the first minute (sample at {:.0f} s to the end): RSS {:+d} KiB, fds {:+d}, "
      "threads {:+d}, children {:+d}".format(base[0], final[0] - base[1], final[1] - base[2],
                                             final[2] - base[3], final[3] - base[4]))
print("peak after the first minute: RSS {} KiB, fds {}, threads {}, children {}".format(
    *[max(s[i] for s in samples if s[0] >= base[0]) for i in range(1, 5)]))
total = sum(counts.values())
print(f"answers as expected: {total}; by kind: " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())))
bad = [u for u in unexpected if u]
print(f"unexpected answers: {len(unexpected)}")
for kind, status, body in bad[:10]:
    print(f"  {kind}: {status} {body!r}")
