#!/usr/bin/env python3
"""Times VorpexCMD under a core limit (-mc:N) against the same runs given N
processors from outside (taskset), runs side by side, and the scaling from
one processor to all.

Parts (made in a private work folder): PrusaSlicer's bunny
(/usr/share/PrusaSlicer/shapes/bunny.stl, Debian package prusa-slicer)
lifted 5 mm into the envelope as tools/road-check.sh places it, the sample
mushroom (samples/mushroom.stl) and the 1.96 M-facet torus of vorpex_parts
(bench preset), all with the default parameter file.

Per part, RUNS times each, the runs taking turns: no -mc; -mc:N and
`taskset -c` on the first N allowed processors for N = 1, 2, 4 and 8 (those
the machine has); four -mc:2 runs started together, and four runs started
together under taskset on processors {0,1}, {2,3}, {4,5}, {6,7} (with 8
processors). Every figure is the median over the runs (a side-by-side round
counts with its slowest run) of the child's wall time (a monotonic clock
around its start and reaping) and its user and system time (wait4). Every
output is compared with the no -mc run's: the bytes must be the same.

The ratio column: -mc:N against taskset on N, and the four side by side
against one -mc:2 run alone. Then the aims: -mc:N at most 1.2 times the wall of taskset on N; four -mc:2
side by side at most 1.3 times one alone; system time under 10 % of user
time with all processors; on the torus, all processors at least 2.5 times
faster than one. The script reports whether each is met and does not judge
otherwise; the exit status is 1 when a run failed or an output differed, 2
for a wrong command line.

Usage: python3 bench/core-limit.py [--vorpex build/bench/bin/VorpexCMD]
           [--parts-tool build/bench/bench/vorpex_parts]
           [--params samples/default.vorpex_par] [--runs 3]
           [--part bunny --part mushroom --part torus] [--keep]
Build first: cmake --preset bench && cmake --build --preset bench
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
BUNNY = "/usr/share/PrusaSlicer/shapes/bunny.stl"
TORUS_FACETS = 1960000
COUNTS = (1, 2, 4, 8)


class Run:
    def __init__(self, wall, user, system, status):
        self.wall, self.user, self.system, self.status = wall, user, system, status


def start(argv, env, log):
    out = open(log, "ab")
    child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, env=env)
    out.close()
    return child, time.monotonic()


def reap(child, started):
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - started
    child.returncode = os.waitstatus_to_exitcode(status)
    return Run(wall, usage.ru_utime, usage.ru_stime, child.returncode)


def together(argvs, env, log):
    """Runs started together, reaped in turn: their Runs."""
    started = [start(argv, env, log) for argv in argvs]
    return [reap(child, at) for child, at in started]


def median(runs, field):
    return statistics.median(getattr(r, field) for r in runs)


def make_parts(args, work):
    parts = {}
    for name in args.part:
        path = os.path.join(work, name + ".stl")
        if name == "bunny":
            if not os.path.isfile(BUNNY):
                print(f"no {BUNNY} (Debian package prusa-slicer): the bunny is left out")
                continue
            subprocess.run(["admesh", "--translate=50,50,5", "-b", path, BUNNY], check=True,
                           stdout=subprocess.DEVNULL)
        elif name == "mushroom":
            shutil.copyfile(os.path.join(ROOT, "samples", "mushroom.stl"), path)
        elif name == "torus":
            subprocess.run([args.parts_tool, "--write-torus", path, str(TORUS_FACETS)], check=True,
                           stdout=subprocess.DEVNULL)
        parts[name] = path
    return parts


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def time_part(args, env, work, name, part, allowed):
    """The rows of one part: {label: [Run]} and the outputs that differ."""
    out = os.path.join(work, "out", name)
    os.makedirs(out)
    log = os.path.join(out, "programs.log")
    outputs = []

    def command(label, index, pin=None, cores=None):
        dest = os.path.join(out, f"{label}-{index}.stl")
        outputs.append(dest)
        argv = [args.vorpex, args.params, part, dest] + ([f"-mc:{cores}"] if cores else [])
        return (["taskset", "-c", ",".join(map(str, pin))] if pin else []) + argv

    counts = [n for n in COUNTS if n <= len(allowed)]
    rows = {}
    for i in range(args.runs):
        rows.setdefault("all", []).extend(together([command("all", i)], env, log))
        for n in counts:
            rows.setdefault(f"mc{n}", []).extend(together([command(f"mc{n}", i, cores=n)], env, log))
            rows.setdefault(f"taskset{n}", []).extend(
                together([command(f"taskset{n}", i, pin=allowed[:n])], env, log))
        if len(allowed) >= 2:
            side = together([command(f"side{k}", i, cores=2) for k in range(4)], env, log)
            rows.setdefault("side", []).append(max(side, key=lambda r: r.wall))
            rows.setdefault("side-runs", []).extend(side)
        if len(allowed) >= 8:
            pairs = [allowed[2 * k:2 * k + 2] for k in range(4)]
            side = together([command(f"pairs{k}", i, pin=pairs[k]) for k in range(4)], env, log)
            rows.setdefault("pairs", []).append(max(side, key=lambda r: r.wall))
            rows.setdefault("pairs-runs", []).extend(side)
    reference = os.path.join(out, "all-0.stl")
    differ = [o for o in outputs if not os.path.isfile(o) or not same_bytes(o, reference)]
    return rows, differ, log


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vorpex", default=os.path.join(ROOT, "build", "bench", "bin", "VorpexCMD"))
    parser.add_argument("--parts-tool", default=os.path.join(ROOT, "build", "bench", "bench", "vorpex_parts"))
    parser.add_argument("--params", default=os.path.join(ROOT, "samples", "default.vorpex_par"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--part", action="append", choices=["bunny", "mushroom", "torus"])
    parser.add_argument("--keep", action="store_true", help="keep the work folder and print its path")
    args = parser.parse_args()
    args.part = args.part or ["bunny", "mushroom", "torus"]
    if args.runs < 1 or args.runs > 20:
        parser.error("--runs takes 1 to 20")
    for path in [args.vorpex, args.params] + ([args.parts_tool] if "torus" in args.part else []):
        if not os.path.isfile(path):
            parser.error(f"no file {path} (cmake --preset bench && cmake --build --preset bench)")
    args.vorpex = os.path.abspath(args.vorpex)
    args.params = os.path.abspath(args.params)

    work = tempfile.mkdtemp(prefix="core-limit-")  # 0700
    env = dict(os.environ)
    for variable, folder in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                             ("TMPDIR", "tmp")):
        env[variable] = os.path.join(work, folder)
        os.mkdir(env[variable], 0o700)
    for variable in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(variable, None)
    allowed = sorted(os.sched_getaffinity(0))
    print(f"{args.vorpex}\n{len(allowed)} processors allowed, load average "
          f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}; median of {args.runs} runs")
    parts = make_parts(args, work)

    failed = False
    aims = {"mc": [], "side": [], "sys": [], "scaling": []}
    print(f"{'part':<9} {'run':<22} {'wall s':>7} {'user s':>7} {'sys s':>6} {'sys/user':>8} {'ratio':>6}")
    for name, part in parts.items():
        rows, differ, log = time_part(args, env, work, name, part, allowed)
        bad = [r.status for runs in rows.values() for r in runs if r.status != 0]
        failed = failed or bool(bad) or bool(differ)

        def line(label, runs, note=""):
            wall, user, system = median(runs, "wall"), median(runs, "user"), median(runs, "system")
            print(f"{name:<9} {label:<22} {wall:7.2f} {user:7.2f} {system:6.2f} "
                  f"{system / user if user else 0:8.1%} {note:>6}", flush=True)

        line("no -mc", rows["all"])
        aims["sys"].append((name, median(rows["all"], "system") / max(median(rows["all"], "user"), 1e-9)))
        for n in COUNTS:
            if f"mc{n}" not in rows:
                continue
            ratio = median(rows[f"mc{n}"], "wall") / median(rows[f"taskset{n}"], "wall")
            aims["mc"].append((f"{name} -mc:{n}", ratio))
            line(f"-mc:{n}", rows[f"mc{n}"], f"{ratio:.2f}")
            line(f"taskset {n}", rows[f"taskset{n}"])
        if "side" in rows:
            ratio = median(rows["side"], "wall") / median(rows["mc2"], "wall")
            aims["side"].append((name, ratio))
            line("4 x -mc:2 (slowest)", rows["side"], f"{ratio:.2f}")
        if "pairs" in rows:
            line("4 x taskset pairs", rows["pairs"])
        if name == "torus" and "mc1" in rows:
            aims["scaling"].append(("-mc:1 / no -mc", median(rows["mc1"], "wall") / median(rows["all"], "wall")))
            aims["scaling"].append(("taskset 1 / no -mc",
                                    median(rows["taskset1"], "wall") / median(rows["all"], "wall")))
        if bad:
            print(f"{name}: a run FAILED (exit {bad[0]}); see {log}")
        for output in differ:
            print(f"{name}: {os.path.basename(output)} DIFFERS from the no -mc run's output")

    print(f"load average after {' '.join(f'{x:.2f}' for x in os.getloadavg())}")

    def verdict(title, pairs, test):
        if not pairs:
            return
        print(f"{'met   ' if all(test(v) for _, v in pairs) else 'missed'} {title}: "
              + ", ".join(f"{label} {value:.2f}" for label, value in pairs))

    verdict("-mc:N wall / taskset N wall <= 1.2", aims["mc"], lambda v: v <= 1.2)
    verdict("four -mc:2 side by side / one alone <= 1.3", aims["side"], lambda v: v <= 1.3)
    verdict("system / user time with all processors < 0.10", aims["sys"], lambda v: v < 0.10)
    verdict("torus: one processor / all processors >= 2.5", aims["scaling"], lambda v: v >= 2.5)
    if args.keep or failed:
        print(f"outputs and the programs' output: {work}")
    else:
        shutil.rmtree(work)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
