#!/usr/bin/python3
"""Reads a Prometheus text exposition (format 0.0.4) on standard input and checks it strictly.

prometheus_client's parser (Debian's python3-prometheus-client) reads the families, unescapes the
label values and converts the numbers; it is lax by its own account, so the rules of the format that
it lets through are checked here too: the grammar of every line, HELP and TYPE once per family and
before its samples, a family's samples together, no series twice, counters never negative, and for
each histogram series buckets with increasing bounds, cumulative counts, a last +Inf bucket equal to
its _count, and a _sum.

Prints the families as JSON: [{"name", "type", "help", "samples": [{"name", "labels", "value"}]}],
each value as Python's repr of the float ("inf", "nan", "1.5"). Exits 1 naming the line and the rule
broken; exits 3 when prometheus_client cannot be imported.
"""
import json
import math
import re
import sys

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError as error:
    print(f"prometheus_client cannot be imported: {error}", file=sys.stderr)
    sys.exit(3)

NAME = r"[a-zA-Z_:][a-zA-Z0-9_:]*"
LABEL_NAME = r"[a-zA-Z_][a-zA-Z0-9_]*"
LABEL_VALUE = r'"(?:[^"\\\n]|\\[\\"n])*"'
VALUE = r"(?:[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?|\+Inf|-Inf|NaN)"
SAMPLE = re.compile(rf"({NAME})(?:\{{((?:{LABEL_NAME}={LABEL_VALUE})(?:,{LABEL_NAME}={LABEL_VALUE})*)?\}})? ({VALUE})")
HELP = re.compile(rf"# HELP ({NAME}) ((?:[^\\\n]|\\[\\n])*)")
TYPE = re.compile(rf"# TYPE ({NAME}) (counter|gauge|histogram|summary|untyped)")
LABEL = re.compile(rf"({LABEL_NAME})=({LABEL_VALUE})")
SUFFIXES = {"counter": [""], "gauge": [""], "untyped": [""], "summary": ["", "_sum", "_count"],
            "histogram": ["_bucket", "_sum", "_count"]}


def fail(number, line, rule):
    print(f"line {number}: {rule}: {line!r}", file=sys.stderr)
    sys.exit(1)


def unescape(quoted):
    return re.sub(r"\\(.)", lambda m: {"n": "\n"}.get(m.group(1), m.group(1)), quoted[1:-1])


def check_lines(text):
    if text and not text.endswith("\n"):
        fail(len(text.split("\n")), text.split("\n")[-1], "the exposition does not end with a line feed")
    families = {}  # name -> {"type", "help", "done"}
    current = None
    series = set()
    histograms = {}  # (family, labels without le) -> list of (le, count), sum, count
    for number, line in enumerate(text.split("\n")[:-1], start=1):
        if line.startswith("# HELP "):
            match = HELP.fullmatch(line)
            if not match:
                fail(number, line, "malformed HELP line")
            name = match.group(1)
            if name in families:
                fail(number, line, "second HELP for a family, or HELP after its samples")
            families[name] = {"type": None, "help": True}
            current = name
        elif line.startswith("# TYPE "):
            match = TYPE.fullmatch(line)
            if not match:
                fail(number, line, "malformed TYPE line")
            name = match.group(1)
            if name != current or families[name]["type"] is not None:
                fail(number, line, "TYPE not right after the HELP of its family, or given twice")
            families[name]["type"] = match.group(2)
        elif line.startswith("#"):
            fail(number, line, "a comment that is neither HELP nor TYPE")
        else:
            match = SAMPLE.fullmatch(line)
            if not match:
                fail(number, line, "malformed sample line")
            name, labels_text, value_text = match.groups()
            if current is None or families[current]["type"] is None:
                fail(number, line, "a sample before any HELP and TYPE")
            kind = families[current]["type"]
            suffix = name[len(current):] if name.startswith(current) else None
            if suffix not in SUFFIXES[kind]:
                fail(number, line, f"sample name not of the family {current} ({kind})")
            labels = [(m.group(1), unescape(m.group(2))) for m in LABEL.finditer(labels_text or "")]
            if len({n for n, _ in labels}) != len(labels):
                fail(number, line, "a label given twice")
            key = (name, tuple(sorted(labels)))
            if key in series:
                fail(number, line, "the same series twice")
            series.add(key)
            value = float(value_text.replace("Inf", "inf"))
            if kind == "counter":
                if not name.endswith("_total"):
                    fail(number, line, "a counter whose name does not end in _total")
                if not value >= 0:
                    fail(number, line, "a counter below 0")
            if kind == "histogram":
                others = tuple(sorted((n, v) for n, v in labels if n != "le"))
                entry = histograms.setdefault((current, others), {"buckets": [], "sum": None, "count": None})
                if suffix == "_bucket":
                    le = [v for n, v in labels if n == "le"]
                    if len(le) != 1:
                        fail(number, line, "a bucket without le")
                    entry["buckets"].append((float(le[0].replace("Inf", "inf")), value, number, line))
                elif suffix == "_sum":
                    entry["sum"] = value
                else:
                    entry["count"] = value
    for name, family in families.items():
        if family["type"] is None:
            print(f"family {name}: HELP without TYPE", file=sys.stderr)
            sys.exit(1)
    for (name, labels), entry in histograms.items():
        buckets = entry["buckets"]
        if not buckets or buckets[-1][0] != math.inf:
            print(f"histogram {name}{dict(labels)}: no last bucket le=\"+Inf\"", file=sys.stderr)
            sys.exit(1)
        for before, after in zip(buckets, buckets[1:]):
            if not after[0] > before[0]:
                fail(after[2], after[3], "bucket bounds not increasing")
            if not after[1] >= before[1]:
                fail(after[2], after[3], "bucket counts not cumulative")
        if entry["count"] is None or entry["sum"] is None or entry["count"] != buckets[-1][1]:
            print(f"histogram {name}{dict(labels)}: _count missing or not the +Inf bucket's, or _sum missing",
                  file=sys.stderr)
            sys.exit(1)


def main():
    text = sys.stdin.buffer.read().decode("utf-8")
    check_lines(text)
    families = []
    for family in text_string_to_metric_families(text):
        families.append({
            "name": family.name,
            "type": family.type,
            "help": family.documentation,
            "samples": [{"name": s.name, "labels": s.labels, "value": repr(float(s.value))} for s in family.samples],
        })
    json.dump(families, sys.stdout)


if __name__ == "__main__":
    main()
