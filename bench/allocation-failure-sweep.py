#!/usr/bin/env python3
"""Fails one allocation of a VorpexCMD run, or every one from some point on,
at places spread over the whole run, and judges how each run ends.

    bench/allocation-failure-sweep.py [--vorpex build/dev/bin/VorpexCMD ...]
        [--part sphere|column|sample|bunny|sh2|FILE] [--points 200] [--passes nth,from] [--mc 1,0]
        [--tries 5] [--span 0,100] [--zip] [--log] [--blocks all|big] [--jobs 3] [--work FOLDER] [--show 20]

cmd/tests/preload/FailingAllocations.cpp, built here with c++ and preloaded
into the program, counts every call of malloc, calloc, realloc and the
aligned allocations from the first one on. A run of the part with nothing
failed ("count:" mode) gives the outputs every other run is held to and the
number of allocations C. Then for --points values of N spread evenly from 1
to C (with --span FROM,TO only those from FROM % to TO % of C), runs per
pass and team:
  nth   the N-th allocation fails and no other (a shortage that passes);
  from  every allocation from the N-th on fails (a limit met that stays).
Teams: --mc 1 is -mc:1, --mc 0 the team the program chooses (no -mc). With
its own team the threads' order varies from run to run, and so does which
allocation the N-th is: each N runs --tries times there (5 unless said;
under a CPU load, such as twice the cores in `yes > /dev/null` loops, the
orders vary the more). -mc:1 runs each N once.
With --blocks big only the allocations of 16 KiB or more count (and fail),
those a memory limit refuses first: a few hundred in a run, so 200 values
of N reach most of them.

The part, with samples/default.vorpex_par, goes to an STL and a CLI output
(with --zip a zipped CLI, o.cli.zip, packed after the run; with --log a
run log, run.log.xml, too; a previous file stands at each). Parts, each
moved (in this script, not with a tool) so that its bounding box starts at
x 20, y 20, z 5 mm where said:
  sphere  (the default) a sphere of radius 10 mm around (110, 110, 15) mm,
          24 sectors by 12 rings, made here as cmd/tests' SphereStl makes
          it: the part of the tests' sample sweep, which places
          reinforcement points and draws a lattice
  column  a column of 1 x 1 x 700 mm standing at (20, 20, 5) mm: few
          allocations per layer over many layers
  sample  samples/mushroom.stl as it is (places no reinforcement point)
  bunny   PrusaSlicer's bunny (Debian package prusa-slicer), moved
  sh2     OpenCASCADE's sh2.stl (Debian package occt-misc), moved
  FILE    any other STL file, as it is

Each run has a settings store, user data folder and temporary folder of its
own. A run ends in one of these kinds:
  identical       exit 0, and both outputs byte for byte those of the run
                  with nothing failed, the same warnings;
  late warning    the same, with the warning "Out of memory once the
                  outputs were in place" after the warnings: memory ran out
                  after the outputs went in place, which ends the run as it
                  did;
  out of memory   exit 4 with "VorpexCMD: error: Out of memory" as its one
                  error (the OpenMP runtime's own "libgomp: Out of memory"
                  line may come first), the previous outputs as they were,
                  no other file in the work folder (a core file among them)
                  and nothing left in the temporary folder;
  loader          exit 127 with the dynamic loader's "error while loading
                  shared libraries" (the README names that stage; the
                  preloaded library counts only what comes after it, so a
                  sweep should have none);
  anything else   a signal (SIGSEGV, SIGABRT: the runs may dump core, and a
                  core file is left in the work folder), any other exit, an
                  "Out of memory" with outputs replaced, a file left:
                  printed with its N, pass and team, exit status, what was
                  left and standard error (the first --show of each pass and
                  team), and counted by how it ended.

Prints, per pass and team, the number of values of N, of tries and of runs,
and the count of every kind. Two programs compare a build before a change
with one after it. Exit status: 0 when every run of the last program was
"identical", "late warning" or "out of memory" (or "loader"), 1 otherwise,
2 for a wrong command line.
"""

import argparse
import collections
import concurrent.futures
import os
import resource
import runpy
import math
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BISECT = runpy.run_path(os.path.join(HERE, "memory-check-bisect.py"))
PARAMETERS = os.path.join(ROOT, "samples", "default.vorpex_par")
PRELOAD_SOURCE = os.path.join(ROOT, "cmd", "tests", "preload", "FailingAllocations.cpp")
PREVIOUS = {"o.stl": b"the supports of an earlier run", "o.cli": b"the slices of an earlier run"}
ZIPPED = {"o.stl": b"the supports of an earlier run", "o.cli.zip": b"the zipped slices of an earlier run"}
RUN_LOG = {"run.log.xml": b"the log of an earlier run"}
OUT_OF_MEMORY = "VorpexCMD: error: Out of memory\n  the run needed more memory than it could get\n"
LIBGOMP = "\nlibgomp: Out of memory allocating "
LATE = ("VorpexCMD: warning: Out of memory once the outputs were in place\n"
        "  the outputs are whole; what came after them (the run log's last save, the run history, telemetry) may be "
        "missing\n")
KINDS = ("identical", "late warning", "out of memory", "loader", "anything else")


def sphere(target, radius=10.0, sectors=24, rings=12, centre=(110.0, 110.0, 15.0)):
    """A closed, outward-facing binary STL sphere; each vertex as cmd/tests' SphereStl computes it."""
    def at(ring, sector):
        polar = math.pi * ring / rings
        angle = 2 * math.pi * (sector % sectors) / sectors
        return (centre[0] + radius * math.sin(polar) * math.cos(angle),
                centre[1] + radius * math.sin(polar) * math.sin(angle), centre[2] - radius * math.cos(polar))
    facets = []
    for ring in range(rings):
        for sector in range(sectors):
            a, b, c, d = at(ring, sector), at(ring, sector + 1), at(ring + 1, sector + 1), at(ring + 1, sector)
            if ring > 0:
                facets.append((a, b, d))
            if ring < rings - 1:
                facets.append((b, c, d))
    body = b"".join(struct.pack("<12fxx", 0.0, 0.0, 0.0, *f[0], *f[1], *f[2]) for f in facets)
    with open(target, "wb") as out:
        out.write(b"sphere".ljust(80, b"\0") + struct.pack("<I", len(facets)) + body)
    return target


def column(target):
    """A closed binary STL box of 1 x 1 x 700 mm whose bounding box starts at (20, 20, 5) mm."""
    BISECT["write_facets"](BISECT["box"](20, 20, 5, 21, 21, 705), target)
    return target


def build_preload(work):
    target = os.path.join(work, "failing-allocations.so")
    subprocess.run(["c++", "-std=c++20", "-O2", "-shared", "-fPIC", "-o", target, PRELOAD_SOURCE, "-ldl"],
                   check=True)
    return target


def left_in(temporary):
    """Everything below the temporary folder but the program's private roots themselves, which stay."""
    entries = []
    for base, folders, files in os.walk(temporary):
        relative = os.path.relpath(base, temporary)
        for name in folders:
            if relative == "." and name.startswith("VeltraneTempFiles-"):
                continue
            entries.append(os.path.normpath(os.path.join(relative, name)) + "/")
        entries.extend(os.path.normpath(os.path.join(relative, name)) for name in files)
    return sorted(entries)


def previous_files(zipped, logged):
    files = dict(ZIPPED if zipped else PREVIOUS)
    if logged:
        files.update(RUN_LOG)
    return files


def dump_core():
    """In the child: a crash leaves its core file (kernel.core_pattern "core") in the work folder."""
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


def run(program, preload, part, mode, team, work, name, zipped=False, logged=False):
    """One run in a folder of its own; (exit status or "signal N", stderr, outputs, files left, temporaries left)."""
    previous = previous_files(zipped, logged)
    folder = os.path.join(work, name)
    os.mkdir(folder, 0o700)
    for sub in ("config", "data", "tmp", "home"):
        os.mkdir(os.path.join(folder, sub), 0o700)
    shutil.copy(PARAMETERS, folder)
    shutil.copy(part, os.path.join(folder, "part.stl"))
    for output, text in previous.items():
        with open(os.path.join(folder, output), "wb") as f:
            f.write(text)
    before = sorted(os.listdir(folder))
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=os.path.join(folder, "home"), XDG_CONFIG_HOME=os.path.join(folder, "config"),
               XDG_DATA_HOME=os.path.join(folder, "data"), TMPDIR=os.path.join(folder, "tmp"), LC_ALL="C",
               LD_PRELOAD=preload, VORPEX_TEST_FAILING_ALLOCATIONS=mode)
    args = [program, "default.vorpex_par", "part.stl"] + [name for name in previous if name != "run.log.xml"]
    if logged:
        args.append("-l:run.log.xml")
    if team:
        args.append("-mc:%d" % team)
    done = subprocess.run(args, cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, timeout=600, preexec_fn=dump_core)
    code = done.returncode if done.returncode >= 0 else "signal %d" % -done.returncode
    outputs = {}
    for output in previous:
        with open(os.path.join(folder, output), "rb") as f:
            outputs[output] = f.read()
    left = sorted(set(os.listdir(folder)) - set(before) - {"config", "data", "tmp", "home"})
    temporaries = left_in(os.path.join(folder, "tmp"))
    stderr = done.stderr.decode("utf-8", errors="replace")
    count_file = os.path.join(folder, "count")
    count = [int(n) for n in open(count_file).read().split()] if os.path.exists(count_file) else None
    shutil.rmtree(folder, ignore_errors=True)
    return code, stderr, outputs, left, temporaries, count


def classify(result, reference, previous):
    code, stderr, outputs, left, temporaries, _ = result
    # A run log holds the run's times: only the supports are held to the reference.
    whole = (code == 0 and all(outputs[o] == reference[2][o] for o in outputs if o not in RUN_LOG) and not left
             and not temporaries)
    if whole and stderr == reference[1]:
        return "identical"
    if whole and stderr == reference[1] + LATE:
        return "late warning"
    errors = stderr[stderr.find("VorpexCMD: error: "):] if "VorpexCMD: error: " in stderr else ""
    before = stderr[:len(stderr) - len(errors)]
    own_words = before.startswith(LIBGOMP) or not any(
        line and not line.startswith(("VorpexCMD: warning: ", "  ")) for line in before.splitlines())
    # A run log the run made new records the failure; outputs stay as they were.
    kept = all(outputs[o] == previous[o] for o in outputs if o not in RUN_LOG)
    if code == 4 and errors == OUT_OF_MEMORY and own_words and kept and not left and not temporaries:
        return "out of memory"
    if code == 127 and "error while loading shared libraries" in stderr:
        return "loader"
    return "anything else"


def how_else(result, reference, previous):
    """A short name of how a run of "anything else" ended, to count them by."""
    code, stderr, outputs, left, temporaries, _ = result
    kind = "exit %s" % code
    if "VorpexCMD: error: Out of memory" in stderr:
        kind += " Out of memory"
    if any(outputs[o] != previous[o] for o in outputs if o not in RUN_LOG):
        kind += (", outputs in place" if all(outputs[o] == reference[2][o] for o in outputs if o not in RUN_LOG)
                 else ", outputs changed")
    if "core" in left:
        kind += ", core"
    if any(name != "core" for name in left):
        kind += ", work files left"
    if temporaries:
        kind += ", TMPDIR entries left"
    return kind


def describe(result, reference, previous):
    code, stderr, outputs, left, temporaries, _ = result
    parts = ["exit %s" % code]
    if code == 0:
        for output in previous:
            if output not in RUN_LOG and outputs[output] != reference[2][output]:
                parts.append("%s differs (%d bytes, not %d)" % (output, len(outputs[output]),
                                                                 len(reference[2][output])))
    elif any(outputs[o] != previous[o] for o in outputs if o not in RUN_LOG):
        parts.append("a previous output was replaced")
    if left:
        parts.append("left in the work folder: " + " ".join(left))
    if temporaries:
        parts.append("left in the temporary folder: " + " ".join(temporaries))
    lines = [line for line in stderr.splitlines() if line.strip()]
    return "; ".join(parts) + (" | " + " / ".join(lines) if lines else "")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vorpex", action="append")
    parser.add_argument("--part", default="sphere")
    parser.add_argument("--points", type=int, default=200)
    parser.add_argument("--passes", default="nth,from")
    parser.add_argument("--mc", default="1,0")
    parser.add_argument("--tries", type=int, default=5)
    parser.add_argument("--span", default="0,100")
    parser.add_argument("--zip", action="store_true")
    parser.add_argument("--log", action="store_true")
    parser.add_argument("--blocks", choices=("all", "big"), default="all")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--show", type=int, default=20)
    parser.add_argument("--work")
    options = parser.parse_args(argv)
    programs = [os.path.abspath(p) for p in (options.vorpex or [os.path.join(ROOT, "build", "dev", "bin",
                                                                           "VorpexCMD")])]
    passes = options.passes.split(",")
    teams = [int(t) for t in options.mc.split(",")]
    span = [float(v) for v in options.span.split(",")]
    if options.points < 1 or any(p not in ("nth", "from") for p in passes):
        parser.error("--points must be at least 1 and --passes a list of nth and from")
    if options.tries < 1 or len(span) != 2 or not 0 <= span[0] <= span[1] <= 100:
        parser.error("--tries must be at least 1 and --span two percentages, the first not above the second")
    previous = previous_files(options.zip, options.log)
    work = options.work or tempfile.mkdtemp(prefix="allocation-failure-sweep-")
    os.makedirs(work, mode=0o700, exist_ok=True)
    if options.part == "sphere":
        part = sphere(os.path.join(work, "sphere.stl"))
    elif options.part == "column":
        part = column(os.path.join(work, "column.stl"))
    else:
        part = BISECT["make_part"](options.part, work)
    if part is None:
        return 2
    preload = build_preload(work)
    with open("/proc/loadavg") as f:
        print("load average at the start:", " ".join(f.read().split()[:3]))
    sound = True
    for program in programs:
        print("== %s, part %s" % (program, options.part))
        sound = True
        for team in teams:
            reference = run(program, preload, part, "count:" + os.path.join(work, "reference", "count"), team, work,
                            "reference", options.zip, options.log)
            if reference[0] != 0:
                print("  the run with nothing failed ends: " + describe(reference, reference, previous))
                sound = False
                continue
            total = reference[5][0 if options.blocks == "all" else 1]
            suffix = "" if options.blocks == "all" else "-big"
            low = 1 + (total - 1) * span[0] / 100
            high = 1 + (total - 1) * span[1] / 100
            values = sorted({round(low + i * (high - low) / max(options.points - 1, 1)) for i in range(options.points)})
            tries = options.tries if team == 0 else 1
            for kind in passes:
                results = {}
                with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
                    futures = {pool.submit(run, program, preload, part, "%s%s:%d" % (kind, suffix, n), team, work,
                                           "%s-%d-%d-%d" % (kind, team, n, t), options.zip, options.log): (n, t)
                               for n in values for t in range(tries)}
                    for future in concurrent.futures.as_completed(futures):
                        results[futures[future]] = future.result()
                counts = collections.Counter()
                others = collections.Counter()
                shown = 0
                for n in values:
                    for t in range(tries):
                        result = results[(n, t)]
                        end = classify(result, reference, previous)
                        counts[end] += 1
                        if end == "anything else":
                            sound = False
                            others[how_else(result, reference, previous)] += 1
                            if shown < options.show:
                                print("    %s%s:%d -mc:%s try %d: %s" % (kind, suffix, n, team or "-", t + 1,
                                                                     describe(result, reference, previous)))
                                shown += 1
                print("  %-8s -mc:%s, %d allocations, %d values of N x %d tries = %d runs: %s" % (
                    kind + suffix, team or "- (own team)", total, len(values), tries, len(values) * tries,
                    ", ".join("%s %d" % (k, counts[k]) for k in KINDS)))
                for other, count in sorted(others.items()):
                    print("           anything else: %s: %d" % (other, count))
                sys.stdout.flush()
    with open("/proc/loadavg") as f:
        print("load average at the end:", " ".join(f.read().split()[:3]))
    if not options.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if sound else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
