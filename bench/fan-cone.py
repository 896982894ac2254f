#!/usr/bin/env python3
"""Times VorpexCMD on cones whose flat bottom is one fan of N facets around
its centre: a vertex that N facets meet at (the cone's side meets the apex
in another N). A pass that scans a vertex's whole fan for each of its edges
makes such a run quadratic in N; a run is to grow no faster than N log N.

The cone: radius 10 mm and height 10 mm over (100, 100) mm, its flat bottom
5 mm over the platform (an underside the supports carry), 2 N facets,
closed and outward-facing, binary STL in millimetres.

For every N (--counts, 20000 and 60000 by default) every program runs
RUNS times, the programs taking turns, with the parameter file given
(samples/default.vorpex_par) and -mc:CORES when given. Prints, per N and
program, the median wall time of the child (a monotonic clock around its
start and reaping) and its processor time (user and system, wait4: on a
loaded machine the better judge), its exit status and the load average,
the wall time's growth from the first N to each other (and
(N/N0) log(N)/log(N0) beside it: what N log N allows), and whether every
program wrote the first program's bytes. The exit status is 1
when a run failed or the outputs differ, 2 for a wrong command line.

Usage: python3 bench/fan-cone.py [--counts 20000,60000] [--runs 1]
           [--params samples/default.vorpex_par] [--cores N] [--keep]
           VorpexCMD [VorpexCMD ...]
       python3 bench/fan-cone.py --write N cone.stl
e.g.   python3 bench/fan-cone.py /work/last/build/release/bin/VorpexCMD build/release/bin/VorpexCMD
"""

import argparse
import importlib.util
import math
import os
import shutil
import statistics
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# One child timed, and two outputs compared, as bench/side-by-side.py does.
_spec = importlib.util.spec_from_file_location("side_by_side", os.path.join(ROOT, "bench", "side-by-side.py"))
_pairs = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_pairs)
run_child = _pairs.run
same_bytes = _pairs.same_bytes
RADIUS, HEIGHT, CENTRE, FOOT = 10.0, 10.0, (100.0, 100.0), 5.0


def cone_facets(n):
    """The 2 n facets of the cone: the bottom fan, then the side."""
    centre = (CENTRE[0], CENTRE[1], FOOT)
    apex = (CENTRE[0], CENTRE[1], FOOT + HEIGHT)

    def rim(k):
        angle = 2 * math.pi * (k % n) / n
        return (CENTRE[0] + RADIUS * math.cos(angle), CENTRE[1] + RADIUS * math.sin(angle), FOOT)

    for k in range(n):
        yield (centre, rim(k + 1), rim(k))  # faces down
    for k in range(n):
        yield (rim(k), rim(k + 1), apex)


def normal(a, b, c):
    u = [b[i] - a[i] for i in range(3)]
    w = [c[i] - a[i] for i in range(3)]
    v = (u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0])
    length = math.sqrt(sum(x * x for x in v)) or 1.0
    return tuple(x / length for x in v)


def write_cone(n, target):
    body = bytearray()
    count = 0
    for a, b, c in cone_facets(n):
        body += struct.pack("<12fxx", *normal(a, b, c), *a, *b, *c)
        count += 1
    with open(target, "wb") as out:
        out.write(b"Vorpex bench: fan cone".ljust(80, b"\0") + struct.pack("<I", count) + body)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--write":
        write_cone(int(sys.argv[2]), sys.argv[3])
        return 0
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--counts", default="20000,60000")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--params", default=os.path.join(ROOT, "samples", "default.vorpex_par"))
    parser.add_argument("--cores", type=int)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    try:
        counts = [int(c) for c in args.counts.split(",")]
    except ValueError:
        parser.error("--counts takes whole numbers separated by commas")
    if any(c < 3 or c > 65535 for c in counts) or args.runs < 1:
        parser.error("a fan takes 3 to 65535 facets (the most a vertex carries), and runs at least 1")
    work = tempfile.mkdtemp(prefix="fan-cone-")
    failed = False
    try:
        log = os.path.join(work, "programs.log")
        medians = {}
        for n in counts:
            part = os.path.join(work, f"cone{n}.stl")
            write_cone(n, part)
            walls = {p: [] for p in range(len(args.programs))}
            cpus = {p: [] for p in range(len(args.programs))}
            statuses = {p: set() for p in range(len(args.programs))}
            for r in range(args.runs):
                for p, program in enumerate(args.programs):
                    dest = os.path.join(work, f"out{n}-{p}-{r}.stl")
                    argv = [program, args.params, part, dest] + ([f"-mc:{args.cores}"] if args.cores else [])
                    wall, cpu, status = run_child(argv, log)
                    walls[p].append(wall)
                    cpus[p].append(cpu)
                    statuses[p].add(status)
                    failed |= status != 0
            reference = os.path.join(work, f"out{n}-0-0.stl")
            for p in walls:
                medians[(n, p)] = statistics.median(walls[p])
                cpu = statistics.median(cpus[p])
                same = all(same_bytes(os.path.join(work, f"out{n}-{p}-{r}.stl"), reference) for r in range(args.runs))
                failed |= not same
                print(f"N {n:6d}  {args.programs[p]}: median {medians[(n, p)]:8.2f} s wall, {cpu:8.2f} s processor "
                      f"of {args.runs}, exit {sorted(statuses[p])}, {'same bytes' if same else 'BYTES DIFFER'}, "
                      f"load {'/'.join(f'{v:.1f}' for v in os.getloadavg())}", flush=True)
        n0 = counts[0]
        for n in counts[1:]:
            allowed = n / n0 * math.log(n) / math.log(n0)
            for p, program in enumerate(args.programs):
                print(f"{program}: N {n0} -> {n}: time x {medians[(n, p)] / medians[(n0, p)]:.2f} "
                      f"(N log N allows x {allowed:.2f}, N squared x {(n / n0) ** 2:.2f})")
    finally:
        if args.keep:
            print(f"kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
