#!/usr/bin/env python3
"""Counts the instructions of whole VorpexCMD runs per function under
valgrind's callgrind, for two or more builds on the same part, and prints
where they differ: the counts of a machine's load do not move, so builds
can be compared while other work runs beside them.

Each build runs once per part with one processor (`taskset -c CPU`, which
makes the run's team one thread: a run given -mc:N starts itself anew,
which callgrind does not follow), the default parameter file, into a
private work folder. Then, against the first build (BASE):
- the program's total and its change;
- the functions whose own instructions changed most (by the amount; a
  function inlined in one build and not in the other shows as gone here
  and grown there: compare the inclusive table);
- the inclusive instructions of the Boolean2D passes, the Boolean2D run
  and the undersides' measure in every build.
Every build's output must have the bytes of BASE's (else exit status 1).

Parts: a file given with --part, or `torus:N` (the torus of vorpex_parts
--write-torus with N facets), `mushroom` (vorpex_parts --write-mushroom),
`cone:N` (bench/fan-cone.py's cone with a fan of N facets).

Usage: python3 bench/instruction-counts.py [--part torus:122000] [--top 25]
           [--parts-tool build/bench/bench/vorpex_parts] [--cpu 0] [--keep]
           BASE/VorpexCMD OTHER/VorpexCMD [...]
A run takes about 50 times its time alone (the 122000-facet torus: some
ten minutes); builds run one after another.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PASSES = [
    "MBooleanGraph::SplitAtIntersections()", "MBooleanGraph::ChainSplitLines()",
    "M2dGraphLineList::SortSplitPoints()", "MBooleanGraph::LinkReconciledPoints()",
    "M2dGraphPointList::MarkOverlappingLines(short)", "M2dGraphPointList::SortLinesByAngle()",
    "M2dGraphPointList::SortLinesByAngleById()", "MBooleanGraph::PropagateWinding()",
    "M2dGraphPointList::SelectLines(short, short, bool)", "M2dGraphPointList::ResolveCrossingPoints()",
    "Boolean2D::MBooleanGraph::Run(int)", "Vorpex::MeasureUndersides(Vorpex::MStlBase&, Vorpex::MMeshBounds const&, int)",
]


def make_part(args, wanted, work):
    if os.path.isfile(wanted):
        return wanted
    path = os.path.join(work, re.sub(r"[^a-z0-9]", "_", wanted) + ".stl")
    kind, _, count = wanted.partition(":")
    if kind == "torus":
        subprocess.run([args.parts_tool, "--write-torus", path, count or "122000"], check=True,
                       stdout=subprocess.DEVNULL)
    elif kind == "mushroom":
        subprocess.run([args.parts_tool, "--write-mushroom", path], check=True, stdout=subprocess.DEVNULL)
    elif kind == "cone":
        subprocess.run([sys.executable, os.path.join(HERE, "fan-cone.py"), "--write", count or "20000", path],
                       check=True)
    else:
        raise SystemExit(f"no part {wanted}")
    return path


def annotate(out, inclusive):
    text = subprocess.run(["callgrind_annotate", f"--inclusive={'yes' if inclusive else 'no'}", "--threshold=100",
                           out], capture_output=True, text=True, check=True).stdout
    counts, total = {}, 0
    for line in text.split("\n"):
        m = re.match(r"\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(.*)$", line)
        if not m:
            continue
        value, name = int(m.group(1).replace(",", "")), m.group(2)
        if "PROGRAM TOTALS" in name:
            total = value
            continue
        name = re.sub(r"^\?\?\?:", "", name)
        name = re.sub(r" \[/.*\]$", "", name)
        name = re.sub(r" \[clone [^\]]*\]", "", name)
        name = re.sub(r"'\d+$", "", name)
        counts[name] = counts.get(name, 0) + value
    return total, counts


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--part", action="append")
    parser.add_argument("--top", type=int, default=25)
    parser.add_argument("--cpu", type=int, default=0)
    parser.add_argument("--parts-tool", default=os.path.join(ROOT, "build", "bench", "bench", "vorpex_parts"))
    parser.add_argument("--params", default=os.path.join(ROOT, "samples", "default.vorpex_par"))
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()
    if len(args.builds) < 2:
        parser.error("give at least two builds")
    work = tempfile.mkdtemp(prefix="instruction-counts-")
    failed = False
    try:
        for wanted in args.part or ["torus:122000"]:
            part = make_part(args, wanted, work)
            results = []
            for k, build in enumerate(args.builds):
                out = os.path.join(work, f"callgrind-{k}.out")
                dest = os.path.join(work, f"output-{k}.stl")
                run = subprocess.run(["taskset", "-c", str(args.cpu), "valgrind", "--tool=callgrind",
                                      f"--callgrind-out-file={out}", build, args.params, part, dest],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                if run.returncode != 0:
                    print(f"{build}: exit {run.returncode}")
                    failed = True
                results.append((annotate(out, False), annotate(out, True), dest))
            (base_total, base_self), _, base_dest = results[0]
            print(f"part {wanted}; BASE {args.builds[0]}: {base_total:,} instructions")
            for k in range(1, len(results)):
                (total, own), _, dest = results[k]
                same = os.path.isfile(dest) and same_bytes(dest, base_dest)
                failed |= not same
                print(f"\n{args.builds[k]}: {total:,} ({(total - base_total) / base_total * 100:+.2f} %), "
                      f"{'same bytes' if same else 'BYTES DIFFER'}")
                rows = sorted(((own.get(n, 0) - base_self.get(n, 0), n) for n in set(own) | set(base_self)),
                              key=lambda r: -abs(r[0]))
                for change, name in rows[:args.top]:
                    before = base_self.get(name, 0)
                    share = f"{change / before * 100:+7.1f} %" if before else "    new"
                    print(f"  {change:+15,} {before:15,} -> {own.get(name, 0):15,} {share}  {name[:120]}")
            print(f"\ninclusive{'':38}" + "".join(f"{'build ' + str(k):>16}" for k in range(len(results))))
            for name in PASSES:
                cells = []
                for _, (_, inclusive), _ in results:
                    # A pass inlined into its caller shows as its slices' loop.
                    whole = sum(v for n, v in inclusive.items() if n.endswith(name) and "{lambda" not in n)
                    slices = sum(v for n, v in inclusive.items() if n.startswith("void Vorpex::Boolean2D::InSlices<")
                                 and name in n)
                    cells.append(whole or slices)
                print(f"{name[-47:]:47}" + "".join(f"{c:>16,}" for c in cells))
    finally:
        if args.keep:
            print(f"kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
