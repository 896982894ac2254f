#!/usr/bin/env python3
"""Times VorpexCMD against PrusaSlicer's SLA supports on the same STL parts.

For every part, with one thread (both programs under `taskset -c 0`) and
with every thread, the two programs run as child processes in turn (ours,
PrusaSlicer, ours, PrusaSlicer, ...), RUNS times each. A run's wall time is
a monotonic clock read around the start and the reaping of the child; its
peak memory is the child's ru_maxrss from wait4. Prints the median of each
and the ratios ours / PrusaSlicer (target: wall at most 0.5, memory at most
1). The exit status is 1 when a run failed (non-zero exit), 2 for a wrong
command line.

Ours:        VorpexCMD PARAMS part.stl OUT/supports.stl -l:OUT/supports_log.xml
PrusaSlicer: prusa-slicer --printer-technology SLA --supports-enable
             --pad-enable --export-sla part.stl -o OUT/part.sl1

Both run with HOME set to a private temporary folder, so neither reads the
user's settings nor adds benchmark runs to the user's run history.

PrusaSlicer without a printer profile slices at its built-in layer height
(0.3 mm); ours at the parameter file's (0.125 mm by default). --prusa-arg
adds options to PrusaSlicer's command line (e.g. --prusa-arg=--layer-height
--prusa-arg=0.125 for the same layers).

Usage: compare-prusa.py --vorpex build/bench/bin/VorpexCMD
           [--params samples/default.vorpex_par] [--runs 3] [--keep]
           [--prusa-arg=OPTION]... part.stl...
The parts: tools/make-sample-part.py --bench FOLDER writes the torus and the
mushroom. PrusaSlicer: tools/install-bench-deps.sh.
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


def run_child(argv, env, log):
    """(wall seconds, peak KiB, exit status) of one child process."""
    with open(log, "ab") as out:
        start = time.monotonic()
        child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, env=env)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_maxrss, child.returncode


def commands(args, part, out, pinned):
    name = os.path.splitext(os.path.basename(part))[0]
    pin = ["taskset", "-c", "0"] if pinned else []
    ours = pin + [args.vorpex, args.params, part, os.path.join(out, name + "_supports.stl"),
                  "-l:" + os.path.join(out, name + "_supports_log.xml")]
    prusa = pin + [args.prusa, "--printer-technology", "SLA", "--supports-enable", "--pad-enable",
                   "--export-sla", *args.prusa_arg, part, "-o", os.path.join(out, name + ".sl1")]
    return ours, prusa


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vorpex", required=True, help="the VorpexCMD program")
    parser.add_argument("--params", default=os.path.join(HERE, "..", "samples", "default.vorpex_par"))
    parser.add_argument("--prusa", default=shutil.which("prusa-slicer") or "prusa-slicer")
    parser.add_argument("--prusa-arg", action="append", default=[], help="an option added to PrusaSlicer's")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keep", action="store_true", help="keep the output folder and print its path")
    parser.add_argument("parts", nargs="+")
    args = parser.parse_args()
    if args.runs < 1 or args.runs > 20:
        parser.error("--runs takes 1 to 20")
    for path in [args.vorpex, args.params, *args.parts]:
        if not os.path.isfile(path):
            parser.error(f"no file {path}")
    if not shutil.which(args.prusa):
        parser.error(f"no program {args.prusa}: run tools/install-bench-deps.sh")
    args.vorpex = os.path.abspath(args.vorpex)
    args.params = os.path.abspath(args.params)

    work = tempfile.mkdtemp(prefix="compare-prusa-")  # 0700
    home = os.path.join(work, "home")
    os.mkdir(home, 0o700)
    env = dict(os.environ, HOME=home)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    log = os.path.join(work, "programs.log")
    print(f"{os.cpu_count()} processors, load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}; "
          f"median of {args.runs} runs each; PrusaSlicer options added: {' '.join(args.prusa_arg) or 'none'}")
    header = (f"{'part':<14} {'threads':>7} {'ours s':>8} {'prusa s':>8} {'wall ratio':>10} "
              f"{'ours MB':>8} {'prusa MB':>9} {'mem ratio':>9}")
    print(header)
    failed = False
    rows = []
    for part in args.parts:
        name = os.path.splitext(os.path.basename(part))[0]
        for pinned in (True, False):
            out = os.path.join(work, f"{name}-{'1' if pinned else 'all'}")
            os.mkdir(out)
            ours_cmd, prusa_cmd = commands(args, os.path.abspath(part), out, pinned)
            ours, prusa = [], []
            for _ in range(args.runs):
                ours.append(run_child(ours_cmd, env, log))
                prusa.append(run_child(prusa_cmd, env, log))
            bad = [r[2] for r in ours + prusa if r[2] != 0]
            failed = failed or bool(bad)
            ow, pw = statistics.median(r[0] for r in ours), statistics.median(r[0] for r in prusa)
            om, pm = statistics.median(r[1] for r in ours) / 1024, statistics.median(r[1] for r in prusa) / 1024
            threads = "1" if pinned else str(len(os.sched_getaffinity(0)))
            row = (f"{name:<14} {threads:>7} {ow:8.2f} {pw:8.2f} {ow / pw:10.2f} "
                   f"{om:8.1f} {pm:9.1f} {om / pm:9.2f}")
            if bad:
                row += f"  FAILED (exit {bad[0]}; see {log})"
            print(row, flush=True)
            rows.append(row)
    print(f"load average after {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    if args.keep or failed:
        print(f"outputs and the programs' output: {work}")
    else:
        shutil.rmtree(work)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
