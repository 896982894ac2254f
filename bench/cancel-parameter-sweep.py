#!/usr/bin/env python3
"""SIGTERM at moments spread over runs whose parameter file has one value
pushed to an extreme: how long a cancel takes, and the processor time the
run spends after it.

    bench/cancel-parameter-sweep.py [--vorpex VorpexCMD]... [--param-set vorpex_param_set]
        [--parts mushroom,sh2] [--only REGEX] [--values "-1e30 1e30"] [--extra]
        [--jobs 3] [--long 3] [--cap 90] [--every 30] [--backtraces] [--work DIR]

For every numeric parameter of the parameter table (parameters/ParameterTable.cpp,
read from this checkout) and every value (default -1e30 and 1e30; a
whole-number parameter gets its type's least and greatest value instead,
which is what such a file can hold) the tool writes a variant of
samples/default.vorpex_par with `vorpex_param_set -u` (a value outside the
parameter's range as given: the generator limits it with a warning) and
runs it on every part: "mushroom" (samples/mushroom.stl), "sh2" and "motor"
(occt-misc's parts, moved to x 20, y 20, z 5 mm with admesh), with an STL
and a CLI destination, and for the baseplate's records with the foundation
type Baseplate and a baseplate destination (-ob:). --extra adds the values
that keep a run long where the limits of +-1e30 make it short or refused
(spacings and widths a little above their least value, counts well below
their greatest).

A run that lasts more than --long seconds (default 3) uncancelled is run
again for every moment: 1 s, 25 %, 50 % and 75 % of its length; a run
still going after --cap seconds (default 90) is stopped there, and its
moments are 1 s and then every --every seconds up to the cap. Each such
run gets SIGTERM at its moment: the seconds from the signal to its exit,
and the processor time it spent after the signal (the process's utime +
stime from /proc/PID/stat just before the signal, against its rusage at
exit). The processor time tells a loop that does not look at the abort
flag apart from a loaded machine. A run still going 60 s after its signal
is killed (SIGKILL; the front end kills 10 s after its cancel). With
--backtraces a run still going 1.5 s after the signal gets
`gdb -p PID -batch -ex 'thread apply all bt'`, kept in the work folder's
bt/ (one file per run). A cancelled run must exit with 5 and leave no
destination.

Each run has a settings store, user data folder and temporary folder of
its own. At most --jobs (default 3) runs go at once. Prints one line per
run as it ends, then a table: part, parameter, value, uncancelled length
and exit status, the moments, the worst seconds from signal to exit, the
worst processor seconds after the signal, the exit statuses of the
cancelled runs; rows marked "!" had more than 0.5 s of processor time after
a signal, or an exit status other than 5, or a destination written. Given
several programs (--vorpex more than once), every variant runs with each
and the table has a column pair per program (the moments are those of the
first program's uncancelled run). Everything printed also goes to the work
folder's cancel-parameter-sweep.txt. Needs admesh and the bench preset's
vorpex_param_set, e.g.
    cmake --preset bench && cmake --build --preset bench
    python3 bench/cancel-parameter-sweep.py --vorpex OLD/VorpexCMD --vorpex build/bench/bin/VorpexCMD
    python3 bench/cancel-parameter-sweep.py --only 'LaserBeam|LayerThickness' --parts sh2 --backtraces
Exit status: 0 when no row of the last program is marked.
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TICKS = os.sysconf("SC_CLK_TCK")
KILL_AFTER = 60.0
CPU_FAULT = 0.5

# Values that make a run long where +-1e30 is limited to a bound that makes
# it short or that the memory check refuses.
EXTRA = {
    "Machine/LaserBeamDiameter": ["0.002"],
    "StlInput/LayerThickness": ["0.01", "0.002"],
    "Grid/DiamondWidth": ["1", "0.5"],
    "Grid/EdgeWidth": ["0.01"],
    "Grid/MarginToPart": ["0.01"],
    "PointDistribution/PointInfluenceRegion": ["0.05"],
    "PointDistribution/BorderPointInfluenceRegion": ["0.05"],
    "PointDistribution/NoSupportOffset": ["20"],
    "PointDistribution/XYOffset": ["20"],
    "TopConnection/InteriorPointContactWidth": ["0.01"],
    "TopConnection/BorderPointContactWidth": ["0.01"],
    "TopConnection/Width": ["0.01"],
    "BottomConnection/Width": ["0.01"],
    "Grid/ColumnHeightToWidthRatio": ["1000"],
    "MConnectionTypeParameters/MaxGussetOffsetMultipleOfDiamond": ["1000"],
    "SliceOutput/CliUnitSize": ["0.00001"],
}


def parameter_table():
    """(parameter, type) of every numeric record of the parameter table, in its order."""
    text = open(os.path.join(ROOT, "parameters", "ParameterTable.cpp"), encoding="utf-8").read()
    header = open(os.path.join(ROOT, "parameters", "ParameterTable.h"), encoding="utf-8").read()
    constants = dict(re.findall(r'constexpr std::wstring_view (k\w+) = L"([^"]*)"', header))
    section = ""
    rows = []
    for line in text[text.index("BuildTable()"):].splitlines():
        m = re.search(r't\.In\((?:L"([^"]*)"|(k\w+))\)', line)
        if m:
            section = m.group(1) if m.group(1) is not None else constants[m.group(2)]
            continue
        m = re.search(r't\.Number<[^>]*>\(\s*$|t\.Number<[^>]*>\(L"(\w+)"', line)
        if m and m.group(1):
            rows.append(section + "/" + m.group(1))
        elif m:  # the name on the next line
            rows.append(section + "/?")
        elif rows and rows[-1].endswith("/?"):
            n = re.search(r'L"(\w+)"', line)
            if n:
                rows[-1] = rows[-1][:-1] + n.group(1)
    return rows


WHOLE = {"int32": ("-2147483648", "2147483647"), "uint16": ("0", "65535")}


def make_parameters(param_set, work, name, value, baseplate):
    """A variant file; None with the tool's message when it cannot hold the value."""
    path = os.path.join(work, "par", re.sub(r"[^\w.+-]", "_", f"{name}={value}{'-bp' if baseplate else ''}")
                        + ".vorpex_par")
    if os.path.exists(path):
        return path, ""
    sets = [f"{name}={value}"] + (["Grid/FoundationType=Baseplate"] if baseplate else [])
    done = subprocess.run([param_set, "-u", os.path.join(ROOT, "samples", "default.vorpex_par"), path] + sets,
                          capture_output=True, text=True)
    return (path, "") if done.returncode == 0 else (None, done.stderr.strip())


def values_for(param_set, work, name, values):
    """The values a file can hold for `name`: +-1e30, or a whole number type's bounds."""
    out = []
    for value in values:
        path, error = make_parameters(param_set, work, name, value, False)
        if path:
            out.append(value)
            continue
        for bounds in WHOLE.values():
            v = bounds[0] if value.startswith("-") else bounds[1]
            if make_parameters(param_set, work, name, v, False)[0]:
                out.append(v)
                break
        else:
            print(f"# {name}={value}: {error}", flush=True)
    return out


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS
    except (OSError, IndexError, ValueError):
        return None


class Run:
    def __init__(self, program, work, part, parameters, baseplate, tag):
        self.dir = tempfile.mkdtemp(dir=work, prefix="run-")
        for sub in ("config", "data", "tmp"):
            os.mkdir(os.path.join(self.dir, sub))
        env = dict(os.environ, HOME=self.dir, XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                   XDG_DATA_HOME=os.path.join(self.dir, "data"), TMPDIR=os.path.join(self.dir, "tmp"))
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.outputs = ["supports.stl", "supports.cli"] + (["baseplate.stl"] if baseplate else [])
        args = [program, parameters, os.path.join(work, part + ".stl"), "supports.stl", "supports.cli"]
        if baseplate:
            args.append("-ob:baseplate.stl")
        args.append("-l:log.xml")
        self.stderr = open(os.path.join(self.dir, "stderr.txt"), "wb")
        self.start = time.monotonic()
        self.proc = subprocess.Popen(args, cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.stderr)
        self.tag = tag

    def wait(self, timeout):
        """(status, rusage cpu seconds) or None after timeout."""
        end = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid:
                self.proc.returncode = os.waitstatus_to_exitcode(status)
                self.ended = time.monotonic()
                return self.proc.returncode, usage.ru_utime + usage.ru_stime
            if time.monotonic() >= end:
                return None
            time.sleep(0.005)

    def written(self):
        return [o for o in self.outputs if os.path.exists(os.path.join(self.dir, o))]

    def close(self, keep=False):
        self.stderr.close()
        if not keep:
            shutil.rmtree(self.dir, ignore_errors=True)


def uncancelled(program, work, part, parameters, baseplate, cap):
    run = Run(program, work, part, parameters, baseplate, "full")
    done = run.wait(cap)
    if done is None:
        run.proc.kill()
        run.wait(30)
        run.close()
        return None, "capped"
    length = run.ended - run.start
    run.close()
    return length, done[0]


def cancelled(program, work, part, parameters, baseplate, moment, backtraces, label):
    run = Run(program, work, part, parameters, baseplate, "cancel")
    left = run.start + moment - time.monotonic()
    if left > 0 and run.wait(left) is not None:
        run.close()
        return None
    before = cpu_seconds(run.proc.pid)
    signalled = time.monotonic()
    os.kill(run.proc.pid, signal.SIGTERM)
    done = run.wait(1.5)
    if done is None and backtraces:
        os.makedirs(os.path.join(work, "bt"), exist_ok=True)
        name = re.sub(r"[^\w.+-]", "_", f"{label}@{moment:.0f}s")
        with open(os.path.join(work, "bt", name + ".txt"), "w") as f:
            subprocess.run(["gdb", "-p", str(run.proc.pid), "-batch", "-ex", "thread apply all bt"],
                           stdout=f, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=120)
    if done is None:
        done = run.wait(KILL_AFTER - 1.5)
    killed = done is None
    if killed:
        run.proc.kill()
        done = run.wait(30)
    latency = run.ended - signalled
    status, cpu = done
    after = cpu - before if before is not None else float("nan")
    written = run.written()
    aborted = b"Operation aborted by user" in open(os.path.join(run.dir, "stderr.txt"), "rb").read()
    run.close()
    return {"moment": moment, "latency": latency, "cpu": after, "status": "killed" if killed else status,
            "written": written, "aborted": aborted}


def moments_of(length, long_run, cap, every):
    if length is None:
        return [1.0] + [float(t) for t in range(every, int(cap) + 1, every)]
    if length <= long_run:
        return []
    return [1.0] + [round(length * f, 1) for f in (0.25, 0.5, 0.75)]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vorpex", action="append")
    parser.add_argument("--param-set", default=os.path.join(ROOT, "build", "bench", "bench", "vorpex_param_set"))
    parser.add_argument("--parts", default="mushroom,sh2")
    parser.add_argument("--only", default="")
    parser.add_argument("--values", default="-1e30 1e30")
    parser.add_argument("--extra", action="store_true")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--long", type=float, default=3.0)
    parser.add_argument("--cap", type=float, default=90.0)
    parser.add_argument("--every", type=int, default=30)
    parser.add_argument("--backtraces", action="store_true")
    parser.add_argument("--work")
    args = parser.parse_args()
    programs = [os.path.realpath(p) for p in (args.vorpex or [os.path.join(ROOT, "build", "bench", "bin", "VorpexCMD")])]
    for p in programs + [args.param_set]:
        if not os.access(p, os.X_OK):
            sys.exit(f"cancel-parameter-sweep: {p} is not built (cmake --build --preset bench)")
    work = os.path.realpath(args.work or tempfile.mkdtemp(prefix="cancel-sweep-"))
    os.makedirs(os.path.join(work, "par"), exist_ok=True)
    os.chmod(work, 0o700)
    results_file = open(os.path.join(work, "cancel-parameter-sweep.txt"), "a", encoding="utf-8")
    lock = threading.Lock()

    def say(text):
        with lock:
            print(text, flush=True)
            results_file.write(text + "\n")
            results_file.flush()

    for part in args.parts.split(","):
        target = os.path.join(work, part + ".stl")
        if os.path.exists(target):
            continue
        if part == "mushroom":
            shutil.copy(os.path.join(ROOT, "samples", "mushroom.stl"), target)
        else:
            subprocess.run(["admesh", "--translate=20,20,5", "-b", target,
                            f"/usr/share/opencascade/data/stl/{part}.stl"], check=True, capture_output=True)

    only = re.compile(args.only) if args.only else None
    variants = []
    for name in parameter_table():
        if only and not only.search(name):
            continue
        values = args.values.split() + (EXTRA.get(name, []) if args.extra else [])
        baseplate = name.startswith("Grid/Baseplate")
        for value in values_for(args.param_set, work, name, values):
            path, _ = make_parameters(args.param_set, work, name, value, baseplate)
            variants.append((name, value, path, baseplate))
    say(f"# work {work}; load {os.getloadavg()}; programs {' '.join(programs)}")

    def one(item):
        part, (name, value, path, baseplate) = item
        label = f"{part} {name}={value}"
        row = {"part": part, "name": name, "value": value, "programs": []}
        moments = None
        for program in programs:
            length, status = uncancelled(program, work, part, path, baseplate, args.cap)
            if moments is None:
                moments = moments_of(length, args.long, args.cap, args.every)
            runs = []
            for moment in moments:
                r = cancelled(program, work, part, path, baseplate, moment, args.backtraces, label)
                if r is None:
                    continue
                runs.append(r)
                say(f"run\t{program}\t{label}\t{moment:.1f}\t{r['latency']:.2f} s\tcpu {r['cpu']:.2f} s\t"
                    f"exit {r['status']}\twritten {','.join(r['written']) or '-'}")
            row["programs"].append({"length": length, "status": status, "runs": runs})
        row["moments"] = moments
        length = row["programs"][0]["length"]
        say(f"done\t{label}\t{'>%.0f' % args.cap if length is None else '%.1f' % length} s\t"
            f"exit {row['programs'][0]['status']}")
        return row

    items = [(part, v) for v in variants for part in args.parts.split(",")]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        rows = list(pool.map(one, items))

    say(f"\n# load {os.getloadavg()}")
    head = f"{'part':9} {'parameter':58} {'value':>12} {'moments (s)':24}"
    for k in range(len(programs)):
        head += f" | {'length':>7} {'exit':>5} {'s→exit':>7} {'cpu':>6} {'codes':8}"
    say(head)
    marked_last = False
    for row in rows:
        line = f"{row['part']:9} {row['name']:58} {row['value']:>12} " \
               f"{' '.join('%g' % m for m in row['moments']) or '-':24}"
        mark = False
        for k, p in enumerate(row["programs"]):
            length = "-" if p["length"] is None else f"{p['length']:.1f}"
            if p["length"] is None:
                length = f">{args.cap:.0f}"
            runs = p["runs"]
            worst = max((r["latency"] for r in runs), default=None)
            cpu = max((r["cpu"] for r in runs), default=None)
            codes = ",".join(sorted({str(r["status"]) for r in runs})) or "-"
            bad = any(r["cpu"] > CPU_FAULT or r["status"] != 5 or r["written"] for r in runs)
            line += f" | {length:>7} {str(p['status']):>5} " \
                    f"{'-' if worst is None else '%.2f' % worst:>7} {'-' if cpu is None else '%.2f' % cpu:>6} " \
                    f"{codes:8}{'!' if bad else ''}"
            if k == len(programs) - 1:
                marked_last = marked_last or bad
        say(line)
    return 1 if marked_last else 0


if __name__ == "__main__":
    sys.exit(main())
