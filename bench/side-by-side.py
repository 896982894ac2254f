#!/usr/bin/env python3
"""Times builds of VorpexCMD side by side on the same parts: an older one
(OLD, say the last version's) and one or more newer ones (NEW, --new given
again for each), run in turn (OLD, NEW, OLD, NEW, ...) PAIRS times for each
part and processor count, so that a machine whose speed drifts moves them
alike.

Parts (made in a private work folder, binary STL, the default parameter
file):
  torus      the torus of vorpex_parts --write-torus, 490000 facets
  torus122k  the same torus of 121800 facets
  mushroom   the benchmarks' mushroom of vorpex_parts --write-mushroom
             (detail 2: stem, dome and a floating sphere, 307529 facets)
  sample     samples/mushroom.stl
  cone       the fan cone of bench/fan-cone.py, 20000 facets in its bottom
             fan

Processor counts (--cores 2,8): N runs both programs under `taskset -c` on
the first N allowed processors (all: every allowed one). Each run's wall
time is a monotonic clock around its start and reaping; its processor time
is the child's user and system time (wait4). Per part, count and NEW the
script prints the median wall and processor time of OLD and NEW, the
median of the pairs' wall ratios NEW / OLD with their least and greatest,
and whether every output has the bytes of the first OLD output (a
difference, or a run that fails, makes the exit status 1; 2 for a wrong
command line).
The load average before and after each part is printed: on a loaded
machine the ratio stays fair (the pairs), the seconds do not.

Usage: python3 bench/side-by-side.py --old OLD/VorpexCMD --new NEW/VorpexCMD [--new ...]
           [--pairs 15] [--cores 2,8] [--part torus --part mushroom ...]
           [--parts-tool build/bench/bench/vorpex_parts]
           [--params samples/default.vorpex_par] [--keep]
Build first: cmake --preset bench && cmake --build --preset bench --target vorpex_parts
(the parts tool), and the release builds to compare (cmake --preset release
&& cmake --build --preset release in each tree).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PARTS = ["torus", "torus122k", "mushroom", "sample", "cone"]


def make_part(args, name, path):
    if name == "torus":
        subprocess.run([args.parts_tool, "--write-torus", path, "490000"], check=True, stdout=subprocess.DEVNULL)
    elif name == "torus122k":
        subprocess.run([args.parts_tool, "--write-torus", path, "122000"], check=True, stdout=subprocess.DEVNULL)
    elif name == "mushroom":
        subprocess.run([args.parts_tool, "--write-mushroom", path], check=True, stdout=subprocess.DEVNULL)
    elif name == "sample":
        shutil.copyfile(os.path.join(ROOT, "samples", "mushroom.stl"), path)
    elif name == "cone":
        subprocess.run([sys.executable, os.path.join(HERE, "fan-cone.py"), "--write", "20000", path], check=True)


def run(argv, log):
    """(wall seconds, processor seconds, exit status) of one child."""
    with open(log, "ab") as out:
        start = time.monotonic()
        child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
    return wall, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


def same_bytes(a, b):
    if not (os.path.isfile(a) and os.path.isfile(b)):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def load():
    return "/".join(f"{v:.1f}" for v in os.getloadavg())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--old", required=True)
    parser.add_argument("--new", required=True, action="append")
    parser.add_argument("--pairs", type=int, default=15)
    parser.add_argument("--cores", default="2,8")
    parser.add_argument("--part", action="append", choices=PARTS)
    parser.add_argument("--parts-tool", default=os.path.join(ROOT, "build", "bench", "bench", "vorpex_parts"))
    parser.add_argument("--params", default=os.path.join(ROOT, "samples", "default.vorpex_par"))
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    args.part = args.part or ["torus", "mushroom"]
    allowed = sorted(os.sched_getaffinity(0))
    try:
        counts = [min(int(c), len(allowed)) for c in args.cores.split(",")]
    except ValueError:
        parser.error("--cores takes whole numbers separated by commas")
    if args.pairs < 1 or any(c < 1 for c in counts):
        parser.error("--pairs and every count are at least 1")
    for path in [args.old, args.params] + args.new:
        if not os.path.isfile(path):
            parser.error(f"no {path}")
    work = tempfile.mkdtemp(prefix="side-by-side-")
    failed = False
    try:
        log = os.path.join(work, "programs.log")
        print(f"OLD {args.old}")
        for k, program in enumerate(args.new):
            print(f"NEW{k + 1} {program}")
        print(f"{args.pairs} pairs; processors allowed: {len(allowed)}")
        print(f"{'part':10} {'cores':>5} {'NEW':>4} {'OLD wall':>9} {'NEW wall':>9} {'OLD cpu':>9} {'NEW cpu':>9} "
              f"{'NEW/OLD':>8} {'least':>6} {'most':>6}  bytes  load before -> after")
        for name in args.part:
            part = os.path.join(work, name + ".stl")
            make_part(args, name, part)
            for cores in counts:
                pin = ["taskset", "-c", ",".join(map(str, allowed[:cores]))]
                before = load()
                programs = [("old", args.old)] + [(f"new{k + 1}", p) for k, p in enumerate(args.new)]
                rows = {which: [] for which, _ in programs}
                same = {which: True for which, _ in programs}
                reference = None
                for i in range(args.pairs):
                    for which, program in programs:
                        dest = os.path.join(work, f"{name}-{cores}-{which}-{i}.stl")
                        wall, cpu, status = run(pin + [program, args.params, part, dest], log)
                        rows[which].append((wall, cpu))
                        failed |= status != 0
                        if reference is None:
                            reference = dest
                        elif not same_bytes(dest, reference):
                            same[which] = False
                        if dest != reference and not args.keep and os.path.isfile(dest):
                            os.remove(dest)
                failed |= not all(same.values())
                med = {w: (statistics.median(r[0] for r in rows[w]), statistics.median(r[1] for r in rows[w]))
                       for w in rows}
                for which, _ in programs[1:]:
                    ratios = [n[0] / o[0] for n, o in zip(rows[which], rows["old"])]
                    ok = same[which] and same["old"]
                    print(f"{name:10} {cores:5d} {which[3:]:>4} {med['old'][0]:8.2f}s {med[which][0]:8.2f}s "
                          f"{med['old'][1]:8.2f}s {med[which][1]:8.2f}s {statistics.median(ratios):8.3f} "
                          f"{min(ratios):6.3f} {max(ratios):6.3f}  {'same ' if ok else 'DIFFER'}  {before} -> {load()}",
                          flush=True)
    finally:
        if args.keep:
            print(f"kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
