#!/usr/bin/python3
"""Reads GET /metrics answers with the Python Prometheus client's parsers and checks what no
parser checks on its own. Exits 1 and says why when an answer fails.

  expo_check.py TEXT_FILE OPENMETRICS_FILE

- The Prometheus text answer through prometheus_client.parser, the OpenMetrics answer through
  prometheus_client.openmetrics.parser (strict: EOF, metadata order, histogram shape, name
  clashes, units matching names, counters not negative).
- Each metric (sample name) has exactly one set of label names; no series is written twice.
- No family has a series labelled kind="total" beside its other kinds (a sum by counts twice).
- OpenMetrics: "le" in its canonical form (1.0, 0.005, 1e+06, +Inf), a UNIT for every family
  whose name ends with a unit, and the same series as the text answer.
"""
import re
import sys

from prometheus_client.openmetrics import parser as om_parser
from prometheus_client import parser as text_parser
from prometheus_client.utils import floatToGoString

UNITS = ("bytes_per_second", "seconds", "bytes", "celsius", "watts", "amperes", "lanes",
         "ratio", "volts", "meters")
# Series whose labels change between two scrapes (the first scrape's own request is counted).
MOVING = re.compile(r"^orvanes_http_")


def canonical(value):
    """The canonical text of a number, as OpenMetrics readers compare "le": Go's shortest %g
    form, whole numbers with ".0" (1.0, 0.005, 1e-05, 1e+06)."""
    return floatToGoString(value)


def check_families(families, where, problems):
    """Our own rules over parsed families; returns the set of series keys."""
    keys = set()
    for fam in families:
        label_sets = {}
        kinds = set()
        for s in fam.samples:
            names = frozenset(k for k in s.labels if not (k == "le" and s.name.endswith("_bucket")))
            label_sets.setdefault(s.name, set()).add(names)
            key = (s.name, tuple(sorted(s.labels.items())))
            if key in keys:
                problems.append(f"{where}: series written twice: {s.name}{dict(s.labels)}")
            keys.add(key)
            if "kind" in s.labels:
                kinds.add(s.labels["kind"])
        for name, sets in label_sets.items():
            if len(sets) != 1:
                problems.append(f"{where}: {name} has {len(sets)} label sets: "
                                + "; ".join(",".join(sorted(x)) for x in sets))
        if "total" in kinds and len(kinds) > 1:
            problems.append(f"{where}: {fam.name} has kind=\"total\" beside its parts")
    return keys


def main():
    text_file, om_file = sys.argv[1], sys.argv[2]
    problems = []
    with open(text_file, encoding="utf-8") as f:
        text = f.read()
    with open(om_file, encoding="utf-8") as f:
        om = f.read()

    try:
        text_families = list(text_parser.text_string_to_metric_families(text))
    except Exception as e:  # the parser's own words
        problems.append(f"{text_file}: the Prometheus text parser refused it: {e}")
        text_families = []
    try:
        om_families = list(om_parser.text_string_to_metric_families(om))
    except Exception as e:
        problems.append(f"{om_file}: the OpenMetrics parser refused it: {e}")
        om_families = []

    text_keys = check_families(text_families, text_file, problems)
    om_keys = check_families(om_families, om_file, problems)

    for fam in om_families:
        want = next((u for u in UNITS if fam.name.endswith("_" + u)), "")
        if fam.unit != want:
            problems.append(f"{om_file}: {fam.name} has UNIT '{fam.unit}', expected '{want}'")
        for s in fam.samples:
            if s.name.endswith("_bucket") and "le" in s.labels:
                le = s.labels["le"]
                if le != canonical(float(le)):
                    problems.append(f"{om_file}: {s.name} le=\"{le}\" is not canonical "
                                    f"({canonical(float(le))})")
    # The same series in both forms (the OpenMetrics parser names counters' samples with
    # _total as the text parser does).
    strip = lambda keys: {k for k in keys if not MOVING.match(k[0])}
    if text_families and om_families and strip(text_keys) != strip(om_keys):
        only_text = sorted(strip(text_keys) - strip(om_keys))[:5]
        only_om = sorted(strip(om_keys) - strip(text_keys))[:5]
        problems.append(f"the two forms differ: only in text {only_text}, only in OpenMetrics "
                        f"{only_om}")

    for p in problems:
        print("FAIL:", p)
    print(f"{len(text_families)} families in the text form, {len(om_families)} in OpenMetrics, "
          f"{len(text_keys)} series; {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
