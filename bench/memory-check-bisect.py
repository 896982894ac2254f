#!/usr/bin/env python3
"""Bisects how close VorpexCMD's memory check comes to what a run really
needs, under a data-segment limit (ulimit -d) and an address-space limit
(ulimit -v), with one thread (-mc:1) and with the team the program chooses.

For every part, team and kind of limit, two limits, each bisected to 1 MiB:
- "finishes under": the smallest limit the run ends under with exit 0 while
  its memory check cannot see the limit (bench/memory-peaks.py's preload
  reports no limit through getrlimit, and under ulimit -v the heap keeps to
  one arena, as the program keeps it when it sees the limit);
- "accepted from": the smallest limit the check lets the run go on under
  (standard error has no "Not enough memory for the run").
The ratio is the second over the first. With -mc:1 a ratio below 1 means
the check lets a run start that then runs out of memory; the aim is 1 to
1.25. With the program's own team the check may give the run a smaller
team than the blinded run had, so a ratio below 1 is what it should be; a
run accepted must still finish: with --verify, every such pair is also run
with the check seeing the limit at `--verify` evenly spread limits from
"accepted from" up to "finishes under", and any end but exit 0 is printed.

Parts, each moved (in this script, not with a tool) so that its bounding box
starts at x 20, y 20, z 5 mm where said, all with samples/default.vorpex_par:
  sample  samples/mushroom.stl as it is
  bunny   PrusaSlicer's bunny (/usr/share/PrusaSlicer/shapes/bunny.stl,
          Debian package prusa-slicer), moved
  sh2     /usr/share/opencascade/data/stl/sh2.stl (Debian package
          occt-misc), moved
  motor   /usr/share/opencascade/data/stl/motor.stl (occt-misc; 1511 layers,
          a lattice of 47 levels of 68 x 39 cells), moved
  plate   generated: a plate 150 mm square and 2 mm thick at z 100 mm, held
          by supports that all end under it (24 levels of 50 x 50 cells)
  fins    generated: 40 fins 1 mm thick, 60 mm long and 370 mm high on the
          platform, 4 mm apart (2960 layers, 92 levels)
  walls   generated: 60 fins 1 mm thick, 150 mm long and 30 mm high, 4 mm
          apart, from z 5 mm (18 m of contour on every layer)
  posts   generated: 10 x 10 posts 1 mm square and 195 mm high, 4 mm
          apart, from z 5 mm (1560 layers of 100 contours)
  wide    generated: a plate 510 mm square at z 325 mm (80 levels of about
          150 x 150 cells; minutes a run)
  longfins generated: 60 fins 1 mm thick, 150 mm long and 100 mm high, 4 mm
          apart, from z 5 mm (800 layers of 18 m of contour)
  tr12j   /usr/share/opencascade/data/stl/TR12J_OCC.stl (occt-misc; 2564
          layers, 80 levels of 147 x 146 cells), moved; over a minute a run
  dome    generated: a hemispherical shell of outer radius 120 mm and inner
          116 mm, its open rim at z 5 mm (960 layers, 30 levels)
  column  generated: a column 1 x 1 x 700 mm from z 5 mm (5600 layers)
  cubes   generated: 400 cubes of 3 mm, 10 mm apart over 200 x 200 mm, at
          40 heights 4 mm apart from z 5 mm
  hemi    generated: a hemispherical shell of outer radius 100 mm and inner
          95 mm, its rim at z 5 mm
  cap     generated: a shell of a sphere of outer radius 100 mm, 3 mm thick,
          cut 35 mm below its top, 5 mm above the platform
  tower   generated: a tower 2 x 2 x 400 mm from z 5 mm (3200 layers)
  islands generated: 15 x 15 cubes of 4 mm, 14 mm apart, at 25 heights 6 mm
          apart from z 5 mm
  hood    generated: a box 120 x 80 x 60 mm with walls 3 mm thick, open
          below, its rim at z 5 mm
  pins    generated: 12 x 12 pins 1.5 mm square, 8 mm apart, each 10 to 60
          mm long, their feet at 12 heights from z 5 mm
  spire   generated: a tower 3 x 3 x 600 mm from z 5 mm (4800 layers)
  FILE    any other STL file, as it is
A part whose file is missing is left out with a note.

Usage: python3 bench/memory-check-bisect.py [--vorpex build/bench/bin/VorpexCMD ...]
           [--part sample --part bunny --part sh2 --part motor --part plate ... --part FILE]
           [--mc 1,0] [--kinds data,as]
           [--verify N] [--jobs 3] [--work FOLDER] [--known EARLIER-OUTPUT]
(--mc 0 is the program's own team: no -mc.) Two programs compare a build
before a change with one after it. --known takes "finishes under" from an
earlier run's output (this script's lines) where it has the part, team and
limit, for a change that leaves the runs themselves as they were. Exit status: 1 when a -mc:1 pair is
outside 1 to 1.25 or a verified run failed, 2 for a wrong command line.
Build first: cmake --preset bench && cmake --build --preset bench
"""

import argparse
import concurrent.futures
import math
import os
import re
import runpy
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PEAKS = runpy.run_path(os.path.join(HERE, "memory-peaks.py"))
PARAMETERS = os.path.join(ROOT, "samples", "default.vorpex_par")
PUBLIC = {
    "sample": (os.path.join(ROOT, "samples", "mushroom.stl"), False),
    "bunny": ("/usr/share/PrusaSlicer/shapes/bunny.stl", True),
    "sh2": ("/usr/share/opencascade/data/stl/sh2.stl", True),
    "motor": ("/usr/share/opencascade/data/stl/motor.stl", True),
    "tr12j": ("/usr/share/opencascade/data/stl/TR12J_OCC.stl", True),
}
CORNER = (20.0, 20.0, 5.0)
MIB = 1024 * 1024
KINDS = {"data": "ulimit -d", "as": "ulimit -v"}


def read_facets(path):
    """The triangles of a binary or ASCII STL file."""
    data = open(path, "rb").read()
    if len(data) >= 84:
        count = struct.unpack_from("<I", data, 80)[0]
        if len(data) == 84 + 50 * count:
            return [tuple(struct.unpack_from("<3f", data, 84 + 50 * i + 12 + 12 * k) for k in range(3))
                    for i in range(count)]
    vertices = [tuple(float(v) for v in line.split()[1:4])
                for line in data.decode("ascii", errors="replace").splitlines() if line.strip().startswith("vertex")]
    return [tuple(vertices[i:i + 3]) for i in range(0, len(vertices) - 2, 3)]


def write_moved(source, target):
    """Writes `source` as binary STL with its bounding box's low corner at CORNER."""
    facets = read_facets(source)
    low = [min(v[k] for f in facets for v in f) for k in range(3)]
    shift = [CORNER[k] - low[k] for k in range(3)]
    body = bytearray()
    for facet in facets:
        moved = [tuple(v[k] + shift[k] for k in range(3)) for v in facet]
        body += struct.pack("<12fxx", 0.0, 0.0, 0.0, *moved[0], *moved[1], *moved[2])
    with open(target, "wb") as out:
        out.write(b"moved by memory-check-bisect".ljust(80, b"\0") + struct.pack("<I", len(facets)) + body)


def box(x0, y0, z0, x1, y1, z1):
    """The twelve outward-facing triangles of a box."""
    v = [(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0), (x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)]
    faces = [(0, 2, 1), (0, 3, 2), (4, 5, 6), (4, 6, 7), (0, 1, 5), (0, 5, 4), (1, 2, 6), (1, 6, 5), (2, 3, 7),
             (2, 7, 6), (3, 0, 4), (3, 4, 7)]
    return [tuple(v[i] for i in f) for f in faces]


def dome_shell(centre, outer, inner, foot, steps, sectors):
    """A hemispherical shell open at its rim, which stands at z `foot`."""
    return spherical_cap(centre, outer, inner, outer, foot, steps, sectors)


def spherical_cap(centre, outer, inner, depth, foot, steps, sectors):
    """A shell of a sphere cut `depth` below its outer top (a hemisphere
    when depth is the outer radius), its lowest point at z `foot`; as
    SphericalShell of mesh/tests/support/StlFixtures.h makes it."""
    rim = math.acos((outer - depth) / outer)
    middle = foot - inner * math.cos(rim)
    profile = [(inner * math.sin(rim * i / steps), middle + inner * math.cos(rim * i / steps))
               for i in range(steps + 1)]
    profile += [(outer * math.sin(rim * i / steps), middle + outer * math.cos(rim * i / steps))
                for i in range(steps, -1, -1)]
    profile[0], profile[-1] = (0.0, profile[0][1]), (0.0, profile[-1][1])

    def vertex(radius, z, sector):
        angle = 2 * math.pi * (sector % sectors) / sectors
        return (centre[0] + radius * math.cos(angle), centre[1] + radius * math.sin(angle), z)

    facets = []
    for (ra, za), (rb, zb) in zip(profile, profile[1:]):
        for j in range(sectors):
            a0, a1, b0, b1 = vertex(ra, za, j), vertex(ra, za, j + 1), vertex(rb, zb, j), vertex(rb, zb, j + 1)
            if rb > 0:
                facets.append((a0, b1, b0))
            if ra > 0:
                facets.append((a0, a1, b1))
    return facets


def hood(x0, y0, x1, y1, z0, z1, wall):
    """A box with walls `wall` thick and no bottom, its rim at z0: the box
    without its bottom, the box inside it turned inside out without its
    bottom, and the rim between them."""
    outer, inner = box(x0, y0, z0, x1, y1, z1), box(x0 + wall, y0 + wall, z0, x1 - wall, y1 - wall, z1 - wall)
    o = [(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0)]
    i = [(x0 + wall, y0 + wall, z0), (x1 - wall, y0 + wall, z0), (x1 - wall, y1 - wall, z0), (x0 + wall, y1 - wall, z0)]
    rim = [f for k in range(4) for f in ((o[k], i[k], i[(k + 1) % 4]), (o[k], i[(k + 1) % 4], o[(k + 1) % 4]))]
    return outer[2:] + [(c, b, a) for a, b, c in inner[2:]] + rim


GENERATED = {
    "plate": lambda: box(20, 20, 100, 170, 170, 102),
    "fins": lambda: [f for i in range(40) for f in box(20 + 4 * i, 20, 5, 21 + 4 * i, 80, 375)],
    "walls": lambda: [f for i in range(60) for f in box(20 + 4 * i, 20, 5, 21 + 4 * i, 170, 35)],
    "longfins": lambda: [f for i in range(60) for f in box(20 + 4 * i, 20, 5, 21 + 4 * i, 170, 105)],
    "posts": lambda: [f for i in range(10) for j in range(10)
                      for f in box(20 + 4 * i, 20 + 4 * j, 5, 21 + 4 * i, 21 + 4 * j, 200)],
    "wide": lambda: box(20, 20, 325, 530, 530, 327),
    "dome": lambda: dome_shell((140, 140), 120, 116, 5, 48, 192),
    "column": lambda: box(20, 20, 5, 21, 21, 705),
    "cubes": lambda: [f for i in range(20) for j in range(20)
                      for z in [5 + 4 * ((7 * i + 3 * j) % 40)]
                      for f in box(20 + 10 * i, 20 + 10 * j, z, 23 + 10 * i, 23 + 10 * j, z + 3)],
    "hemi": lambda: dome_shell((120, 120), 100, 95, 5, 40, 160),
    "cap": lambda: spherical_cap((100, 100), 100, 97, 35, 5, 16, 64),
    "tower": lambda: box(20, 20, 5, 22, 22, 405),
    "hood": lambda: hood(20, 20, 140, 100, 5, 65, 3),
    "pins": lambda: [f for i in range(12) for j in range(12)
                     for z in [5 + 3 * ((5 * i + 7 * j) % 12)]
                     for f in box(20 + 8 * i, 20 + 8 * j, z, 21.5 + 8 * i, 21.5 + 8 * j, z + 10 + (i * j) % 51)],
    "spire": lambda: box(20, 20, 5, 23, 23, 605),
    "islands": lambda: [f for i in range(15) for j in range(15)
                        for z in [5 + 6 * ((11 * i + 4 * j) % 25)]
                        for f in box(20 + 14 * i, 20 + 14 * j, z, 24 + 14 * i, 24 + 14 * j, z + 4)],
}


def write_facets(facets, target):
    with open(target, "wb") as out:
        out.write(b"generated by memory-check-bisect".ljust(80, b"\0") + struct.pack("<I", len(facets)))
        for facet in facets:
            out.write(struct.pack("<12fxx", 0.0, 0.0, 0.0, *facet[0], *facet[1], *facet[2]))


def make_part(name, work):
    """The part's input file in `work`, or None when its source is missing."""
    if name in GENERATED:
        target = os.path.join(work, name + ".stl")
        write_facets(GENERATED[name](), target)
        return target
    source, moved = PUBLIC.get(name, (name, False))
    if not os.path.isfile(source):
        print("no %s: %s is left out" % (source, name))
        return None
    target = os.path.join(work, os.path.basename(name if name not in PUBLIC else name + ".stl"))
    if moved:
        write_moved(source, target)
    else:
        shutil.copyfile(source, target)
    return target


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vorpex", action="append")
    parser.add_argument("--part", action="append")
    parser.add_argument("--mc", default="1,0")
    parser.add_argument("--kinds", default="data,as")
    parser.add_argument("--verify", type=int, default=0)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--work")
    parser.add_argument("--known")
    args = parser.parse_args(argv[1:])
    known = {}
    if args.known:
        for line in open(args.known):
            found = re.match(r"(\S+)\s+(\S+)\s+(ulimit -[dv])\s+(\d+) KiB", line)
            if found:
                team = 0 if found.group(2) == "-" else int(found.group(2))
                kind = "data" if found.group(3) == "ulimit -d" else "as"
                known[(found.group(1), team, kind)] = int(found.group(4)) * 1024
    programs = args.vorpex or [os.path.join(ROOT, "build", "bench", "bin", "VorpexCMD")]
    for program in programs:
        if not os.access(program, os.X_OK):
            sys.stderr.write("memory-check-bisect: %s is not built (cmake --build --preset bench)\n" % program)
            return 2
    kinds = args.kinds.split(",")
    if any(kind not in KINDS for kind in kinds):
        sys.stderr.write("memory-check-bisect: --kinds takes data and as\n")
        return 2
    teams = [int(t) for t in args.mc.split(",")]
    work = args.work or tempfile.mkdtemp(prefix="vorpex-bisect-")
    os.makedirs(work, mode=0o700, exist_ok=True)
    blind = os.path.join(work, "blind.c")
    with open(blind, "w") as f:
        f.write(PEAKS["BLIND"])
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", os.path.join(work, "blind.so"), blind, "-ldl"], check=True)
    parts = [(name, make_part(name, work)) for name in args.part or ["sample", "bunny", "sh2", "motor", "plate",
                                                                       "fins", "walls", "posts"]]
    # The blinded runs do not depend on the check: "finishes under" is
    # bisected once for every part, team and limit, with the last program.
    groups = [(name, path, team, kind) for name, path in parts if path is not None for team in teams
              for kind in kinds]
    limited_run, smallest = PEAKS["limited_run"], PEAKS["smallest"]

    def run(task, limit, sees, program):
        name, path, team, kind = task
        return limited_run(program, PARAMETERS, [path], kind, limit, team, not sees, work)

    def accepted_from(task, program):
        """The smallest limit the check accepts, to 1 MiB: refusals name the
        estimate (to 0.1 MB), so only the limits beside it are run. From 48
        MiB, which the program needs to start at all."""
        limit = 48 * MIB
        for _ in range(8):
            status, stderr = run(task, limit, True, program)
            if PEAKS["REFUSAL"] not in stderr:
                break
            found = re.search(rb"would need about ([0-9.]+) (kB|MB|GB)", stderr)
            if found is None:
                return None
            need = float(found.group(1)) * {b"kB": 1e3, b"MB": 1e6, b"GB": 1e9}[found.group(2)]
            limit = max(limit + MIB, -(-int(need + 0.05e6) // MIB) * MIB)
        else:
            return None
        return smallest(lambda l: PEAKS["REFUSAL"] not in run(task, l, True, program)[1], limit - 2 * MIB, limit, MIB)

    def measure(task):
        accepted = [accepted_from(task, program) for program in programs]
        name, _, team, kind = task
        if (name, team, kind) in known:
            return known[(name, team, kind)], verified(task, known[(name, team, kind)], accepted)
        estimates = [a for a in accepted if a]
        low, high = 0, 4096 * MIB
        if estimates:
            # A bracket around the estimates, widened when the run is outside it.
            low, high = min(estimates) // 2 // MIB * MIB, max(estimates) * 2 // MIB * MIB
            if run(task, low, False, programs[-1])[0] == 0:
                low = 0
            if run(task, high, False, programs[-1])[0] != 0:
                high = 4096 * MIB
        finishes = smallest(lambda limit: run(task, limit, False, programs[-1])[0] == 0, low, high, MIB)
        return finishes, verified(task, finishes, accepted)

    def verified(task, finishes, accepted):
        results = []
        for program, accepted_here in zip(programs, accepted):
            failures = []
            if args.verify and finishes and accepted_here and accepted_here < finishes:
                for i in range(args.verify):
                    limit = accepted_here + (finishes - accepted_here) * i // max(args.verify - 1, 1)
                    status, stderr = run(task, limit, True, program)
                    if status != 0:
                        last = stderr.decode(errors="replace").strip().splitlines()
                        failures.append("%d KiB: exit %d %s" % (limit // 1024, status, last[-1][:80] if last else ""))
            results.append((program, accepted_here, failures))
        return results

    def text(value):
        return "> 4096 MiB" if value is None else "%d KiB (%.1f MB)" % (value // 1024, value / 1e6)

    failed = False
    print("%-8s %-4s %-10s %-24s %-24s %6s  %s" % ("part", "-mc", "limit", "finishes under", "accepted from", "ratio",
                                                   "program"))
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for task, (finishes, results) in zip(groups, pool.map(measure, groups)):
            name, _, team, kind = task
            for program, accepted, failures in results:
                ratio = accepted / finishes if finishes and accepted else None
                if team == 1 and (ratio is None or ratio < 1 or ratio > 1.25):
                    failed = True
                failed = failed or bool(failures)
                print("%-8s %-4s %-10s %-24s %-24s %6s  %s" % (
                    name, team or "-", KINDS[kind], text(finishes), text(accepted),
                    "%.3f" % ratio if ratio else "-", program[-50:]), flush=True)
                for failure in failures:
                    print("    accepted but failed under %s" % failure)
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
