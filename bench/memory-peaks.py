#!/usr/bin/env python3
"""Measures VorpexCMD's memory peaks on parts of many sizes and sets them
beside the run's memory estimate (job/MemoryEstimate.h), for the table of
job/tests/MemoryEstimateTest.cpp.

For every part and team size N (-mc:N) two runs, each writing one STL:
- the resident peak (VmHWM of /proc/self/status at the program's exit),
  with the heap as glibc arranges it;
- the address-space peak (VmPeak) with one heap arena
  (GLIBC_TUNABLES=glibc.malloc.arena_max=1), as the run keeps it under an
  address-space limit;
and in both the most threads alive at once. A small library preloaded into
the program (compiled here with cc) reads these figures as the program
exits. The estimate's figures (input bytes, layers, the lattice's levels
and cells, the cells under the parts) come from vorpex_memory_figures (bench
preset), which runs the same job up to its lattice, and the estimate for
the team with them.

Parts (written into the work folder, binary STL, from the shapes of
tools/make-sample-part.py), all with samples/default.vorpex_par unless
said:
  sample          samples/mushroom.stl: 1344 facets, 24 mm wide
  torus           the benchmark torus: 299754 facets, 56 mm wide
  mushroom-bench  the benchmark mushroom and sphere: 319200 facets
  mushroom4       the sample mushroom x4 (96 mm wide, 77 mm high)
  fine4           mushroom4 of 2400 sectors and 250 dome steps: 1.2 M facets
  mushroom8       x8 (192 mm wide, 154 mm high)
  tall            the sample lifted to z 400 mm
  tall775         the sample lifted to z 775 mm
  mushroom8-tall  mushroom8 lifted to z 440 mm
  four            four mushroom4 side by side (four inputs)
  high1500        the sample lifted to z 1.5 m, the envelope's MaxZ 21 m
  high3000        the sample lifted to z 3 m, the envelope's MaxZ 21 m
  disc-high       a disc 300 mm across and 2 mm thick at z 300 mm: the
                  supports stand densely under the whole part
  mushroom16      x16 (384 mm wide, 310 mm high): a run of minutes
The high parts need vorpex_param_set (bench preset) for their parameter
file.

Prints one line per part and team: facets, layers, lattice cells, threads
(estimated / measured), the resident estimate and peak, the address-space
estimate and peak, and the ratios; with --rows also the rows of the test's
table. Exit status: 1 when a run failed, 2 for a wrong command line.

With --limits the runs go under memory limits instead, for each program
given with --vorpex (one or more, e.g. a build before a change and one
after): a cgroup of its own whose memory limit is 150 MiB (cgroup v1's
memory controller or a cgroup v2 root that hands it down; root only,
skipped where none can be made), and ulimit -v 2000000, 500000, 300000 and
150000 (KiB). Each run prints its exit status (or the signal that ended
it), its seconds, the last line of its standard error and the working and
temporary files it left. The programs run without -mc.

With --smallest, for each program given with --vorpex, each part (default:
sample, mushroom8, mushroom-bench) and each team given with --mc (default:
the program's own choice; e.g. --mc 0,1 for that and -mc:1): the smallest
data-segment limit (ulimit -d), address-space limit (ulimit -v) and cgroup
memory limit (a cgroup of its own, as with --limits) under which
- the run finishes (exit 0) with its memory check blinded: a small
  library preloaded into the program reports no address-space or data limit
  (getrlimit) and hides /proc/self/cgroup, while the kernel enforces them;
  under an address-space limit the heap keeps to one arena
  (GLIBC_TUNABLES), as the program keeps it when it sees the limit;
- the check accepts the run (no "Not enough memory for the run"),
each found by bisection to 1 MiB (--kinds data,as,cgroup chooses the limits;
--no-check leaves the check's figure out, --check-only the run's). Prints one line per part, team,
limit and program.

Usage: python3 bench/memory-peaks.py [--vorpex build/bench/bin/VorpexCMD]
           [--figures build/bench/bench/vorpex_memory_figures]
           [--param-set build/bench/bench/vorpex_param_set]
           [--teams 1,8] [--part sample --part torus ...] [--work FOLDER] [--rows]
       python3 bench/memory-peaks.py --limits [--vorpex OLD --vorpex NEW]
           [--part mushroom8 --part mushroom16 ...] [--work FOLDER]
       python3 bench/memory-peaks.py --smallest [--vorpex OLD --vorpex NEW]
           [--part sample ...] [--mc 0,1] [--kinds data,as,cgroup] [--no-check | --check-only]
           [--jobs 3] [--work FOLDER]
Build first: cmake --preset bench && cmake --build --preset bench
"""

import argparse
import concurrent.futures
import itertools
import os
import shutil
import struct
import subprocess
import resource
import runpy
import sys
import tempfile
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DEFAULT_PARAMETERS = os.path.join(ROOT, "samples", "default.vorpex_par")
SAMPLE = os.path.join(ROOT, "samples", "mushroom.stl")

PRELOAD = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static atomic_int live = 1, most = 1;
struct start { void* (*fn)(void*); void* arg; };

static void ended(void* unused) { (void)unused; atomic_fetch_sub(&live, 1); }

static void* run(void* p) {
  struct start s = *(struct start*)p;
  free(p);
  void* result;
  pthread_cleanup_push(ended, NULL);
  result = s.fn(s.arg);
  pthread_cleanup_pop(1);
  return result;
}

int pthread_create(pthread_t* t, const pthread_attr_t* a, void* (*fn)(void*), void* arg) {
  static int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  if (!real) real = (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))dlsym(RTLD_NEXT, "pthread_create");
  struct start* s = malloc(sizeof *s);
  if (!s) return 11;
  s->fn = fn;
  s->arg = arg;
  int now = atomic_fetch_add(&live, 1) + 1, seen = atomic_load(&most);
  while (now > seen && !atomic_compare_exchange_weak(&most, &seen, now)) {}
  int r = real(t, a, run, s);
  if (r != 0) { atomic_fetch_sub(&live, 1); free(s); }
  return r;
}

__attribute__((destructor)) static void report(void) {
  const char* target = getenv("VORPEX_PEAK_FILE");
  if (!target) return;
  FILE* in = fopen("/proc/self/status", "r");
  FILE* out = fopen(target, "w");
  if (in && out) {
    char line[256];
    while (fgets(line, sizeof line, in))
      if (!strncmp(line, "VmPeak:", 7) || !strncmp(line, "VmHWM:", 6)) fputs(line, out);
    fprintf(out, "Threads: %d\n", atomic_load(&most));
  }
  if (in) fclose(in);
  if (out) fclose(out);
}
"""

BLIND = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

static int hidden_path(const char* path) { return path != NULL && strcmp(path, "/proc/self/cgroup") == 0; }
static void unlimited(int resource, struct rlimit* value) {
  if (resource == RLIMIT_AS || resource == RLIMIT_DATA) value->rlim_cur = value->rlim_max = RLIM_INFINITY;
}
int getrlimit(__rlimit_resource_t resource, struct rlimit* value) {
  static int (*real)(__rlimit_resource_t, struct rlimit*);
  if (real == NULL) real = (int (*)(__rlimit_resource_t, struct rlimit*))dlsym(RTLD_NEXT, "getrlimit");
  const int result = real(resource, value);
  if (result == 0) unlimited(resource, value);
  return result;
}
int getrlimit64(__rlimit_resource_t resource, struct rlimit64* value) {
  static int (*real)(__rlimit_resource_t, struct rlimit64*);
  if (real == NULL) real = (int (*)(__rlimit_resource_t, struct rlimit64*))dlsym(RTLD_NEXT, "getrlimit64");
  const int result = real(resource, value);
  if (result == 0) unlimited(resource, (struct rlimit*)value);
  return result;
}
FILE* fopen(const char* path, const char* mode) {
  static FILE* (*real)(const char*, const char*);
  if (real == NULL) real = (FILE* (*)(const char*, const char*))dlsym(RTLD_NEXT, "fopen");
  if (hidden_path(path)) { errno = ENOENT; return NULL; }
  return real(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
  static FILE* (*real)(const char*, const char*);
  if (real == NULL) real = (FILE* (*)(const char*, const char*))dlsym(RTLD_NEXT, "fopen64");
  if (hidden_path(path)) { errno = ENOENT; return NULL; }
  return real(path, mode);
}
"""


def shapes():
    """The shapes of tools/make-sample-part.py, as attributes."""
    return types.SimpleNamespace(**runpy.run_path(os.path.join(ROOT, "tools", "make-sample-part.py")))


def mushroom(m, scale, centre, lift=0.0, sectors=48, steps=12):
    """The sample mushroom (stem from z 5 mm) scaled about the platform and lifted."""
    profile = [(r * scale, z * scale + lift) for r, z in m.mushroom_profile(5.0, 4.0, 17.0, 12.0, steps)]
    return m.revolution(profile, centre, sectors)


def catalogue(m):
    """name -> (list of (file name, facets), high envelope)."""
    return {
        "sample": ([("sample.stl", None)], False),
        "torus": ([("torus.stl", m.bench_torus())], False),
        "mushroom-bench": ([("mushroom-bench.stl", m.bench_mushroom())], False),
        "mushroom4": ([("mushroom4.stl", mushroom(m, 4, (100.0, 100.0)))], False),
        "fine4": ([("fine4.stl", mushroom(m, 4, (100.0, 100.0), 0.0, 2400, 250))], False),
        "mushroom8": ([("mushroom8.stl", mushroom(m, 8, (200.0, 200.0)))], False),
        "tall": ([("tall.stl", mushroom(m, 1, (100.0, 100.0), 400.0))], False),
        "tall775": ([("tall775.stl", mushroom(m, 1, (100.0, 100.0), 770.0))], False),
        "mushroom8-tall": ([("mushroom8-tall.stl", mushroom(m, 8, (200.0, 200.0), 400.0))], False),
        "four": ([("four%d.stl" % i, mushroom(m, 4, (100.0 + 110 * i, 250.0))) for i in range(4)], False),
        "high1500": ([("high1500.stl", mushroom(m, 1, (100.0, 100.0), 1500.0))], True),
        "high3000": ([("high3000.stl", mushroom(m, 1, (100.0, 100.0), 3000.0))], True),
        "disc-high": ([("disc-high.stl", m.revolution([(0.0, 300.0), (150.0, 300.0), (150.0, 302.0), (0.0, 302.0)],
                                                      (200.0, 200.0), 96))], False),
        "mushroom16": ([("mushroom16.stl", mushroom(m, 16, (300.0, 300.0)))], False),
    }


ORDER = ["sample", "torus", "mushroom-bench", "mushroom4", "fine4", "mushroom8", "tall", "tall775",
         "mushroom8-tall", "four", "high1500", "high3000", "disc-high", "mushroom16"]


def facets_of(path):
    with open(path, "rb") as f:
        f.seek(80)
        return struct.unpack("<I", f.read(4))[0]


def measure(program, preload, parameters, inputs, team, one_arena, work):
    peak_file = os.path.join(work, "peak.txt")
    if os.path.exists(peak_file):
        os.remove(peak_file)
    env = dict(os.environ, LD_PRELOAD=preload, VORPEX_PEAK_FILE=peak_file, TMPDIR=work)
    if one_arena:
        env["GLIBC_TUNABLES"] = "glibc.malloc.arena_max=1"
    argv = [program, parameters, inputs[0], os.path.join(work, "supports.stl")]
    for extra in inputs[1:]:
        argv += ["-a", extra]
    argv.append("-mc:%d" % team)
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    if done.returncode != 0 or not os.path.exists(peak_file):
        sys.stderr.write("memory-peaks: %s failed (%d): %s\n" % (" ".join(argv), done.returncode,
                                                                 done.stderr.decode(errors="replace")[-500:]))
        return None
    figures = {}
    for line in open(peak_file):
        key, value = line.split(":", 1)
        figures[key] = int(value.split()[0])
    return figures["VmHWM"] * 1024, figures["VmPeak"] * 1024, figures["Threads"]


CGROUP_NUMBERS = itertools.count()

LIMITS = [("cgroup 150 MiB", "cgroup", 150 * 1024 * 1024)] + [
    ("ulimit -v %d" % kib, "as", kib * 1024) for kib in (2000000, 500000, 300000, 150000)]


def memory_cgroup(limit):
    """A new cgroup with a memory limit at the root of the memory hierarchy:
    (its folder, None), or (None, why not)."""
    for line in open("/proc/self/mountinfo"):
        words = line.split()
        if "-" not in words:
            continue
        dash = words.index("-")
        kind, options, root = words[dash + 1], words[dash + 3], words[4]
        if kind == "cgroup" and "memory" in options.split(","):
            limit_file = "memory.limit_in_bytes"
        elif kind == "cgroup2" and "memory" in open(os.path.join(root, "cgroup.subtree_control")).read().split():
            limit_file = "memory.max"
        else:
            continue
        folder = os.path.join(root, "vorpex-memory-peaks-%d-%d" % (os.getpid(), next(CGROUP_NUMBERS)))
        try:
            os.mkdir(folder)
            with open(os.path.join(folder, limit_file), "w") as f:
                f.write(str(limit))
        except OSError as error:
            return None, str(error)
        return folder, None
    return None, "no memory cgroup hierarchy"


def left_behind(work, temporary):
    """Working files beside the outputs and the generator's temporary files."""
    left = [n for n in os.listdir(work) if n.endswith("~vxw") or n.endswith("~vxo")]
    for folder, _, names in os.walk(temporary):
        left += [os.path.join(folder, n) for n in names if n.startswith("tsg")]
    return left


def run_limits(programs, parts, inputs_of, work):
    print("%-15s %-16s %-60s %6s %8s  %s" % ("part", "limit", "program", "status", "seconds", "last error line; left"))
    for name in parts:
        inputs, parameters = inputs_of(name)
        if parameters is None:
            continue
        for label, kind, limit in LIMITS:
            for program in programs:
                cgroup = None
                if kind == "cgroup":
                    cgroup, why = memory_cgroup(limit)
                    if cgroup is None:
                        print("%-15s %-16s skipped: %s" % (name, label, why))
                        break

                def enter(kind=kind, limit=limit, cgroup=cgroup):
                    if kind == "cgroup":
                        with open(os.path.join(cgroup, "cgroup.procs"), "w") as f:
                            f.write("0")
                    else:
                        resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))

                out = os.path.join(work, "out")
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(os.path.join(out, "tmp"))
                argv = [program, parameters, inputs[0], os.path.join(out, "supports.stl")]
                for extra in inputs[1:]:
                    argv += ["-a", extra]
                start = time.monotonic()
                done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, preexec_fn=enter,
                                      env=dict(os.environ, TMPDIR=os.path.join(out, "tmp")))
                seconds = time.monotonic() - start
                if cgroup is not None:
                    os.rmdir(cgroup)
                status = "exit %d" % done.returncode if done.returncode >= 0 else "signal %d" % -done.returncode
                lines = [l for l in done.stderr.decode(errors="replace").splitlines() if l.strip()]
                last = lines[-1].strip() if lines else ""
                if len(last) > 110:
                    last = last[:107] + "..."
                left = left_behind(out, os.path.join(out, "tmp"))
                print("%-15s %-16s %-60s %6s %8.1f  %s%s" % (name, label, program[-60:], status, seconds, last,
                                                           "; left: " + ", ".join(left) if left else ""), flush=True)


REFUSAL = b"Not enough memory for the run"


def limited_run(program, parameters, inputs, kind, limit, team, blind, work):
    """One run under a limit of `kind` ("data", "as" or "cgroup") of `limit`
    bytes; blind: the check cannot see it. (exit status or -signal, standard
    error); None when no cgroup can be made."""
    cgroup = None
    if kind == "cgroup":
        cgroup, why = memory_cgroup(limit)
        if cgroup is None:
            return None

    def enter():
        if kind == "cgroup":
            with open(os.path.join(cgroup, "cgroup.procs"), "w") as f:
                f.write("0")
        else:
            resource.setrlimit(resource.RLIMIT_DATA if kind == "data" else resource.RLIMIT_AS,
                               (limit, resource.RLIM_INFINITY))

    out = tempfile.mkdtemp(prefix="run-", dir=work)
    os.makedirs(os.path.join(out, "tmp"))
    env = dict(os.environ, TMPDIR=os.path.join(out, "tmp"))
    if blind:
        env["LD_PRELOAD"] = os.path.join(work, "blind.so")
        if kind == "as":
            env["GLIBC_TUNABLES"] = "glibc.malloc.arena_max=1"
    argv = [program, parameters, inputs[0], os.path.join(out, "supports.stl")]
    for extra in inputs[1:]:
        argv += ["-a", extra]
    if team:
        argv.append("-mc:%d" % team)
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          preexec_fn=enter, env=env)
    if cgroup is not None:
        os.rmdir(cgroup)
    shutil.rmtree(out, ignore_errors=True)
    return done.returncode, done.stderr


def smallest(passes, low, high, step):
    """The smallest limit in (low, high] that passes, to `step`, assuming
    every limit above a passing one passes; None when high does not."""
    if not passes(high):
        return None
    while high - low > step:
        middle = (low + high) // 2
        if passes(middle):
            high = middle
        else:
            low = middle
    return high


def run_smallest(programs, parts, teams, inputs_of, work, jobs, kinds, checks, finishes=True):
    with open(os.path.join(work, "blind.c"), "w") as f:
        f.write(BLIND)
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", os.path.join(work, "blind.so"),
                    os.path.join(work, "blind.c"), "-ldl"], check=True)
    mib = 1024 * 1024
    tasks = []
    for name in parts:
        inputs, parameters = inputs_of(name)
        if parameters is None:
            continue
        for team in teams:
            for kind, label in (("data", "ulimit -d"), ("as", "ulimit -v"), ("cgroup", "cgroup")):
                if kind not in kinds:
                    continue
                for program in programs:
                    tasks.append((name, inputs, parameters, team, kind, label, program))

    def measure_task(task):
        name, inputs, parameters, team, kind, label, program = task
        found = {}
        for blind in ((True,) if finishes else ()) + ((False,) if checks else ()):
            def passes(limit):
                result = limited_run(program, parameters, inputs, kind, limit, team, blind, work)
                if result is None:
                    raise RuntimeError("no cgroup can be made")
                status, stderr = result
                return status == 0 if blind else REFUSAL not in stderr
            try:
                found[blind] = smallest(passes, 0, 4096 * mib, mib)
            except RuntimeError as error:
                return "%-15s %-5s %-10s skipped: %s" % (name, team or "-", label, error)
        def text(value):
            return "> 4096 MiB" if value is None else "%d KiB (%.1f MB)" % (value // 1024, value / 1e6)
        return "%-15s %-5s %-10s finishes under %-22s accepted from %-22s %s" % (
            name, team or "-", label, text(found[True]) if finishes else "-", text(found[False]) if checks else "-",
            program[-50:])

    print("part            -mc   limit      (the smallest limit, bisected to 1 MiB)")
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for line in pool.map(measure_task, tasks):
            print(line, flush=True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vorpex", action="append")
    parser.add_argument("--figures", default=os.path.join(ROOT, "build", "bench", "bench", "vorpex_memory_figures"))
    parser.add_argument("--param-set", default=os.path.join(ROOT, "build", "bench", "bench", "vorpex_param_set"))
    parser.add_argument("--teams", default="1,%d" % len(os.sched_getaffinity(0)))
    parser.add_argument("--part", action="append", choices=ORDER)
    parser.add_argument("--work")
    parser.add_argument("--rows", action="store_true")
    parser.add_argument("--limits", action="store_true")
    parser.add_argument("--smallest", action="store_true")
    parser.add_argument("--mc", default="0")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--kinds", default="data,as,cgroup")
    parser.add_argument("--no-check", action="store_true")
    parser.add_argument("--check-only", action="store_true")
    args = parser.parse_args(argv[1:])
    programs = args.vorpex or [os.path.join(ROOT, "build", "bench", "bin", "VorpexCMD")]
    args.vorpex = programs[0]
    for tool in programs + ([] if args.limits or args.smallest else [args.figures]):
        if not os.access(tool, os.X_OK):
            sys.stderr.write("memory-peaks: %s is not built (cmake --build --preset bench)\n" % tool)
            return 2
    teams = sorted({int(t) for t in args.teams.split(",")})
    work = args.work or tempfile.mkdtemp(prefix="vorpex-memory-")
    os.makedirs(work, mode=0o700, exist_ok=True)
    m = shapes()
    parts = catalogue(m)
    high = os.path.join(work, "high.vorpex_par")

    def inputs_of(name):
        """The part's input files, written when missing, and its parameter file (None: skipped)."""
        files, needs_high = parts[name]
        inputs = []
        for file_name, facets in files:
            path = os.path.join(work, file_name)
            if not os.path.exists(path):
                if facets is None:
                    shutil.copyfile(SAMPLE, path)
                else:
                    m.write_stl(path, b"Vorpex memory part: " + name.encode(), facets)
            inputs.append(path)
        if not needs_high:
            return inputs, DEFAULT_PARAMETERS
        if not os.access(args.param_set, os.X_OK):
            sys.stderr.write("memory-peaks: %s needs %s; skipped\n" % (name, args.param_set))
            return inputs, None
        if not os.path.exists(high):
            subprocess.run([args.param_set, DEFAULT_PARAMETERS, high,
                            "Machine/BuildEnvelope/RectangularBuildEnvelope/MaxZ=21000"], check=True)
        return inputs, high

    if args.smallest:
        run_smallest(programs, args.part or ["sample", "mushroom8", "mushroom-bench"],
                     [int(t) for t in args.mc.split(",")], inputs_of, work, args.jobs, args.kinds.split(","),
                     not args.no_check, not args.check_only)
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
        return 0

    if args.limits:
        run_limits(programs, args.part or ["sample", "mushroom8", "mushroom16"], inputs_of, work)
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
        return 0

    preload = os.path.join(work, "peaks.so")
    source = os.path.join(work, "peaks.c")
    with open(source, "w") as f:
        f.write(PRELOAD)
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", preload, source, "-ldl", "-lpthread"], check=True)
    failed = False
    rows = []
    print("%-15s %8s %6s %10s %5s %11s %9s %9s %6s %9s %9s %6s" % (
        "part", "facets", "layers", "cells", "team", "threads", "est RSS", "peak RSS", "ratio", "est VM",
        "peak VM", "ratio"))
    for name in args.part or ORDER:
        inputs, parameters = inputs_of(name)
        if parameters is None:
            continue
        facets = sum(facets_of(p) for p in inputs)
        for team in teams:
            figures = subprocess.run([args.figures, str(team), parameters] + inputs, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=dict(os.environ, TMPDIR=work))
            if figures.returncode != 0:
                sys.stderr.write("memory-peaks: no figures for %s: %s\n" % (name, figures.stderr.decode()))
                failed = True
                continue
            (input_bytes, layers, levels, cells, under, computed, threads, est_rss,
             est_vm) = (int(v) for v in figures.stdout.split()[:9])
            resident = measure(args.vorpex, preload, parameters, inputs, team, False, work)
            address = measure(args.vorpex, preload, parameters, inputs, team, True, work)
            if resident is None or address is None:
                failed = True
                continue
            peak_threads = max(resident[2], address[2])
            print("%-15s %8d %6d %10d %5d %5d / %3d %7.1f MB %6.1f MB %6.2f %6.1f MB %6.1f MB %6.2f" % (
                name, facets, layers, cells, team, threads, peak_threads, est_rss / 1e6, resident[0] / 1e6,
                est_rss / resident[0], est_vm / 1e6, address[1] / 1e6, est_vm / address[1]), flush=True)
            rows.append('    {"%s_%d", %d, %d, %d, %d, %d, %d, %d, %.1f, %.1f, %d, %d},' % (
                name.replace("-", "_"), team, input_bytes, layers, levels, cells, under, computed, team,
                resident[0] / 1e6, address[1] / 1e6, peak_threads, facets))
    if args.rows:
        print("\n// name, input bytes, layers, levels, cells, cells under the parts, parts computed, team,")
        print("// measured resident peak (MB), address-space peak with one arena (MB), threads, facets")
        print("\n".join(rows))
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
