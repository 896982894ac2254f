#!/usr/bin/env python3
"""Every slice destination of a run whose slice parameters sit at an edge:
does a refused file say why?

    bench/slice-refusal-sweep.py [--vorpex VorpexCMD]... [--param-set vorpex_param_set]
        [--part STL] [--work DIR]

A slice format refuses a value its fields cannot hold (an SLI coordinate
at 65535 units a millimetre, a short-form CLI value, a count past its
field) without an errno, so a message built from errno alone names the
file and nothing else. Each run is samples/default.vorpex_par with one
slice parameter at an edge (SliResolution 65535 and 1, CliUnitSize 1e-9,
1e-6 and 100), under the sample's foundation for the support destinations
(.sli, .slc, .cli and their split .zip forms) and under a baseplate
foundation for each baseplate destination (-ob: .sli, .slc, .cli), on a
10 mm cube 5 mm up (or --part). A run is:
  written    exit 0;
  told       exit 4 "Failed to write file" with the path and a reason
             (a line other than "The previous file was kept");
  no reason  exit 4 "Failed to write file" with the path alone: a fault;
  other      any other end: a fault.
Prints every fault and the counts for each program; exit status 1 when a
program has a fault, 2 for a wrong command line.
Build first: cmake --preset bench && cmake --build --preset bench
(vorpex_param_set) and the program(s) to sweep.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EDGES = ["SliceOutput/SliResolution=65535", "SliceOutput/SliResolution=1", "SliceOutput/CliUnitSize=1e-9",
         "SliceOutput/CliUnitSize=1e-6", "SliceOutput/CliUnitSize=100"]
SUPPORTS = ["s.sli", "s.slc", "s.cli", "z.sli.zip", "z.slc.zip", "z.cli.zip"]
PLATES = ["-ob:b.sli", "-ob:b.slc", "-ob:b.cli"]
NOT_WRITTEN = "VorpexCMD: error: Failed to write file"
KEPT = "The previous file was kept"


def write_cube(path):
    """A closed 10 mm cube at x, y 100-110 and z 5-15, facets outward."""
    v = [(100, 100, 5), (110, 100, 5), (110, 110, 5), (100, 110, 5),
         (100, 100, 15), (110, 100, 15), (110, 110, 15), (100, 110, 15)]
    f = [(0, 2, 1), (0, 3, 2), (4, 5, 6), (4, 6, 7), (0, 1, 5), (0, 5, 4),
         (1, 2, 6), (1, 6, 5), (2, 3, 7), (2, 7, 6), (3, 0, 4), (3, 4, 7)]
    with open(path, "wb") as out:
        out.write(b"\0" * 80 + struct.pack("<I", len(f)))
        for t in f:
            out.write(struct.pack("<3f", 0, 0, 0))
            for i in t:
                out.write(struct.pack("<3f", *v[i]))
            out.write(b"\0\0")


def judge(done):
    if done.returncode == 0:
        return "written"
    lines = done.stderr.splitlines()
    if done.returncode != 4 or NOT_WRITTEN not in lines:
        return "other"
    after = lines[lines.index(NOT_WRITTEN) + 1:]
    sub = []
    for line in after:
        if not line.startswith("  "):
            break
        sub.append(line.strip())
    return "told" if len([s for s in sub[1:] if s != KEPT]) > 0 else "no reason"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vorpex", action="append", default=[])
    parser.add_argument("--param-set", default=os.path.join(ROOT, "build", "bench", "bench", "vorpex_param_set"))
    parser.add_argument("--part")
    parser.add_argument("--work")
    args = parser.parse_args()
    programs = [os.path.abspath(p) for p in args.vorpex] or [os.path.join(ROOT, "build", "release", "bin", "VorpexCMD")]
    work = args.work or tempfile.mkdtemp(prefix="slice-refusal-")
    os.makedirs(work, exist_ok=True)
    part = os.path.abspath(args.part) if args.part else os.path.join(work, "cube.stl")
    if not args.part:
        write_cube(part)
    faulty = False
    for program in programs:
        counts = {"runs": 0, "written": 0, "told": 0, "no reason": 0, "other": 0}
        for edge in EDGES:
            for plate in (False, True):
                parameters = os.path.join(work, edge.replace("/", "_") + ("-plate" if plate else "") + ".vorpex_par")
                sets = [edge] + (["Grid/FoundationType=Baseplate"] if plate else [])
                subprocess.run([args.param_set, "-u", os.path.join(ROOT, "samples", "default.vorpex_par"),
                                parameters] + sets, check=True, capture_output=True)
                for destination in PLATES if plate else SUPPORTS:
                    run = os.path.join(work, "run")
                    shutil.rmtree(run, ignore_errors=True)
                    os.mkdir(run)
                    outputs = ["s.stl", destination] if plate else [destination]
                    done = subprocess.run([program, parameters, part] + outputs, cwd=run, capture_output=True,
                                          text=True)
                    verdict = judge(done)
                    counts["runs"] += 1
                    counts[verdict] += 1
                    if verdict in ("no reason", "other"):
                        faulty = True
                        print(f"{verdict}\t{edge}\t{destination}\texit {done.returncode}\t"
                              + " / ".join(done.stderr.splitlines()[:3]))
        print(program, " ".join(f"{k} {v}" for k, v in counts.items()))
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if faulty else 0


if __name__ == "__main__":
    sys.exit(main())
