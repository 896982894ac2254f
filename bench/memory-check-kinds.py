#!/usr/bin/env python3
"""Sweeps the memory check over the kinds of generated shapes where its
terms were found short or long, and counts the shapes it accepts below
their need or above 1.25 times it, kind by kind.

Kinds (bench/shape-families.py names them):
  cubes    fields of A x B cubes of 3.3 mm on one level (many small
           undersides held whole), and the same raised to z 100 and 300 mm
  shelves  the shelf wall with its first N plates (stacked shelves with the
           lattice between them)
  lifted   a small plate at z Z (a tall lattice under a part of a few layers)
  posts    A x B posts 195 mm high (many contours on every layer)

Every shape is bisected with one thread (-mc:1) under ulimit -d and ulimit
-v by bench/memory-check-bisect.py: the smallest limit it finishes under
with its check blinded (its need) and the smallest its check accepts.

    python3 bench/memory-check-kinds.py [--kinds cubes,shelves,lifted,posts]
        [--vorpex build/bench/bin/VorpexCMD] [--jobs 2] [--limit N]
        [--summary EARLIER-OUTPUT ...]

--limit N bisects the first N shapes of each kind only. --summary reads the
lines of earlier runs (this script's or bench/memory-check-bisect.py's) and
prints the counts without running anything. Exit status: 1 when a shape is
accepted below its need or above 1.25 times it, 2 for a wrong command line.
Build first: cmake --preset bench && cmake --build --preset bench
"""

import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
KINDS = {
    "cubes": ["cubes-%dx%d" % ab for ab in ((8, 8), (12, 12), (16, 18), (20, 20), (24, 24), (10, 30), (6, 40))] +
             ["cubes-16x18-100", "cubes-12x12-300"],
    "shelves": ["shelves-%d" % n for n in (8, 16, 24, 32, 40, 48, 56, 64, 72, 80)],
    "lifted": ["lifted-%d" % z for z in (100, 200, 300, 400, 500, 600, 700)],
    "posts": ["posts-%dx%d" % ab for ab in ((6, 6), (10, 10), (14, 14), (20, 20))],
}
LINE = re.compile(r"^(\S+)\s+1\s+ulimit -(d|v)\s+(\d+) KiB.*?\s(\d+) KiB.*?\s(\d+\.\d+)\s")


def kind_of(name):
    for kind, names in KINDS.items():
        if name in names or name.startswith(kind + "-"):
            return kind
    return "other"


def summarize(lines):
    """Counts per kind: shapes, pairs, lowest and highest ratio, below 1, above 1.25."""
    pairs = {}
    for line in lines:
        found = LINE.match(line)
        if found:
            name, limit, ratio = found.group(1), found.group(2), float(found.group(5))
            pairs[(name, limit)] = ratio
    bad = 0
    for kind in list(KINDS) + ["other"]:
        ratios = [(n, l, r) for (n, l), r in sorted(pairs.items()) if kind_of(n) == kind]
        if not ratios:
            continue
        below = [x for x in ratios if x[2] < 1]
        above = [x for x in ratios if x[2] > 1.25]
        bad += len(below) + len(above)
        print("%-8s %3d shapes %3d pairs ratio %.3f-%.3f below 1: %d %s above 1.25: %d %s" % (
            kind, len({n for n, _, _ in ratios}), len(ratios), min(r for _, _, r in ratios),
            max(r for _, _, r in ratios), len(below), " ".join("%s/-%s %.3f" % x for x in below), len(above),
            " ".join("%s/-%s %.3f" % x for x in above)))
    return bad


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--vorpex")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--limit", type=int, default=0)
    parser.add_argument("--summary", nargs="+")
    args = parser.parse_args(argv[1:])
    if args.summary:
        lines = [line for path in args.summary for line in open(path)]
        return 1 if summarize(lines) else 0
    kinds = args.kinds.split(",")
    if any(k not in KINDS for k in kinds):
        sys.stderr.write("memory-check-kinds: kinds are %s\n" % ", ".join(KINDS))
        return 2
    command = [sys.executable, os.path.join(HERE, "memory-check-bisect.py"), "--mc", "1", "--kinds", "data,as",
               "--jobs", str(args.jobs)]
    if args.vorpex:
        command += ["--vorpex", args.vorpex]
    for kind in kinds:
        for name in KINDS[kind][:args.limit or None]:
            command += ["--part", name]
    done = subprocess.run(command, stdout=subprocess.PIPE, universal_newlines=True)
    sys.stdout.write(done.stdout)
    bad = summarize(done.stdout.splitlines())
    return 1 if bad or done.returncode == 2 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
