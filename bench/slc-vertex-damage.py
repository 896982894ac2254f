#!/usr/bin/env python3
"""SLC parts of long boundaries, damaged in their vertex lists.

    bench/slc-vertex-damage.py [--files N] [--seed S] [--jobs N] [--work DIR] [--keep] VorpexCMD...

Each file is a stack of layers from z 5 mm, each of a few closed
boundaries (rings about x 50, y 50) of 3 to 5000 vertices, so that a
boundary's vertex list ends anywhere in or between the blocks a reader may
take at once. One damage per file (fixed seed): a coordinate beyond the
coordinate limit (+-107374.1808 mm: a large number, infinity, NaN) at a
chosen vertex, the file cut at a chosen byte of a boundary's vertex list,
or both (the first in the file's order wins). Every tenth file is left
whole. Each file is given to every program as the part.

The verdict comes from this script's own reading of the layout, never from
the reader under test:
  - a far vertex first: exit 4, "layer L cannot be read: vertex V of
    boundary B of C (" ... ") is beyond the coordinate limit";
  - a cut first: exit 4, "layer L cannot be read: the file ends inside
    boundary B of C at byte S (P of its T bytes are present)";
  - a whole file: every program ends as the first does and writes the same
    supports.
The numbers in a far vertex's message are compared between the programs
(their text is the program's float form).

Prints per program the files tried and the faults found by kind.
Exit status: 0 when the last program had no fault.
"""

import argparse
import collections
import concurrent.futures
import importlib.util
import math
import os
import random
import re
import shutil
import struct
import sys
import tempfile


def _load(name):
    found = importlib.util.spec_from_file_location(name.replace("-", "_"),
                                                   os.path.join(os.path.dirname(os.path.abspath(__file__)), name + ".py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


HEADER_BENCH = _load("slice-header-damage")

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADER = b"-SLCVER 2.0 -UNIT MM -TYPE PART " + b"\r\n\x1a" + bytes(256) + b"\x00"
FAR = [1e6, -123456.0, 107375.0, float("inf"), float("-inf"), float("nan")]


def make_file(rng, index):
    """The bytes, and the expected (kind, layer, boundary, count, vertex/start, present, total)."""
    layers = rng.randint(1, 4)
    body = bytearray()
    places = []  # (layer, boundary, count, start, vertices)
    for layer in range(layers):
        count = rng.randint(1, 3)
        z = 5.0 + 0.1 * layer
        body += struct.pack("<fI", z, count)
        for b in range(count):
            n = rng.choice([3, 4, 1023, 1024, 1025, 1026, 2047, 2048, 2049, rng.randint(3, 5000)])
            start = len(HEADER) + len(body)
            radius = 2.0 + 2.5 * b + 0.01 * layer
            body += struct.pack("<II", n, 0)
            for k in range(n - 1):
                a = 2 * math.pi * k / (n - 1)
                body += struct.pack("<ff", 50 + radius * math.cos(a), 50 + radius * math.sin(a))
            body += struct.pack("<ff", 50 + radius, 50.0)  # closes on the first
            places.append((layer, b, count, start, n))
    body += struct.pack("<fI", 5.0 + 0.1 * layers, 0xFFFFFFFF)
    data = bytearray(HEADER + body)
    if index % 10 == 0:
        return bytes(data), ("whole",)
    kind = rng.choice(["far", "cut", "both"])
    far = cut = None
    if kind in ("far", "both"):
        layer, b, count, start, n = rng.choice(places)
        v = rng.randrange(n)
        at = start + 8 + 8 * v + rng.choice([0, 4])
        data[at:at + 4] = struct.pack("<f", rng.choice(FAR))
        far = (at, ("far", layer + 1, b + 1, count, v + 1))
    if kind in ("cut", "both"):
        layer, b, count, start, n = rng.choice(places)
        present = rng.randrange(8, 8 + 8 * n)
        cut = (start + present, ("cut", layer + 1, b + 1, count, start, present, 8 + 8 * n))
    if far and cut:
        # The far coordinate is met first only when the whole vertex that
        # holds it lies before the cut.
        expected = far[1] if far_vertex_end(far, places) <= cut[0] else cut[1]
    else:
        expected = (far or cut)[1]
    if cut:
        del data[cut[0]:]
    return bytes(data), expected


def far_vertex_end(far, places):
    """The end byte of the vertex that holds the far coordinate."""
    _, layer, b, _, v = far[1]
    for pl, pb, _, start, _ in places:
        if pl == layer - 1 and pb == b - 1:
            return start + 8 + 8 * v
    raise AssertionError("no such boundary")


def run(program, work, name):
    """One run of the file as the part, in a private home (the slice-header
    bench's runner); exit status, standard error and the supports' bytes."""
    out = "s-%s-%d.stl" % (name, abs(hash(program)) % 100000)
    code, err = HEADER_BENCH.run(program, work, ["default.vorpex_par", name, out])
    path = os.path.join(work, out)
    data = open(path, "rb").read() if os.path.exists(path) else None
    if data is not None:
        os.remove(path)
    return code, err, data


def judge(result, expected, reference):
    """The fault kind of one program's run of one file, or None."""
    code, err, data = result
    if expected[0] == "whole":
        if (code, data) != (reference[0], reference[2]):
            return "whole file ends otherwise than the first program's run"
        return None
    if code != 4:
        return "damaged file not refused (exit %d)" % code
    if expected[0] == "far":
        _, layer, b, count, v = expected
        pattern = r"layer %d cannot be read: vertex %d of boundary %d of %d \(([^)]*)\) is beyond the coordinate limit" % (
            layer, v, b, count)
        m = re.search(pattern, err)
        if not m:
            return "far vertex not named"
        ref = re.search(pattern, reference[1])
        if ref and ref.group(1) != m.group(1):
            return "far vertex's values written otherwise"
        return None
    _, layer, b, count, start, present, total = expected
    line = "layer %d cannot be read: the file ends inside boundary %d of %d at byte %d (%d of its %d bytes are present)" % (
        layer, b, count, start, present, total)
    return None if line in err else "cut not named as the layout says"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--seed", type=int, default=111)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--work")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--verbose", action="store_true")
    a = parser.parse_args()
    work = a.work or tempfile.mkdtemp(prefix="slc-vertex-damage-")
    os.makedirs(work, exist_ok=True)
    shutil.copy(os.path.join(ROOT, "samples", "default.vorpex_par"), work)
    rng = random.Random(a.seed)
    files = []
    for i in range(a.files):
        data, expected = make_file(rng, i)
        name = "f%04d.slc" % i
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
        files.append((name, expected))
    faults = {p: collections.Counter() for p in a.programs}
    tried = collections.Counter(e[0] for _, e in files)

    def one(item):
        name, expected = item
        results = [run(p, work, name) for p in a.programs]
        return name, expected, results

    lines = []
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for name, expected, results in pool.map(one, files):
            for program, result in zip(a.programs, results):
                kind = judge(result, expected, results[0])
                if kind:
                    faults[program][kind] += 1
                    lines.append("%s %s: %s %s | %s" % (program, name, kind, expected,
                                                        result[1].strip().splitlines()[-1:] if result[1] else ""))
                elif a.verbose:
                    print("%s %s: ok %s" % (program, name, expected))
    for line in lines:
        print(line)
    print("files %d (%s)" % (len(files), ", ".join("%s %d" % kv for kv in sorted(tried.items()))))
    for program in a.programs:
        print("%s: %d faulty %s" % (program, sum(faults[program].values()), dict(faults[program])))
    if not a.keep and not a.work:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if sum(faults[a.programs[-1]].values()) else 0


if __name__ == "__main__":
    sys.exit(main())
