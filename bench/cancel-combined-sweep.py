#!/usr/bin/env python3
"""The cancel and the named destinations over runs that switch on every
optional stage together, with one numeric parameter at an extreme.

    bench/cancel-combined-sweep.py [--vorpex VorpexCMD]... [--param-set vorpex_param_set]
        [--part mushroom|sh2|motor] [--only REGEX] [--values "-1e30 1e30 1e-30 0"]
        [--sweeps cancel,destinations] [--jobs 3] [--long 3] [--cap 90] [--zone-layers 200000]
        [--all-stages] [--backtraces] [--work DIR]

Every variant is samples/default.vorpex_par with the foundation type
Baseplate and one numeric parameter of the parameter table
(parameters/ParameterTable.cpp) at one of --values (a whole-number
parameter gets its type's least and greatest value and 0 instead; a value
outside the range is written as given, `vorpex_param_set -u`, and the
generator limits it with a warning), plus the variants of the foundation
type itself (None, Grid). --only picks the variants whose label
("TopConnection/Width=-1e30") it finds; each keeps the zone kind and point
files it has in the whole sweep.

The "cancel" sweep runs each variant with every optional stage on: support
destinations .stl, .cli and .cli.zip, a baseplate destination of each kind
(-ob: .stl, .slc, .sli, .cli), a no-support zone (-ns:) whose kind turns
with the variant (an STL box around the part's lower half; the .slc, .sli
and .cli support files of a run of the sample's parameters; a .cli of
--zone-layers layers 0.001 mm apart, the long slice zone), a point file
(-t:, and on every other variant -r: a point file of the sample's
parameters first) and the reinforcement (on, as the sample has it). The
uncancelled run gives the run's length and the moments its log shows each
stage first. Each run that lasts is run again for every moment: each
stage's first showing 0.05 s on, 1 s, and 25, 50 and 75 % of its
length (a run still going after --cap seconds is stopped there, its
moments every 30 s up to the cap); it gets SIGTERM then. The stages are
"Generate Grid" (the zones are loaded, the final passes and the baseplate
built) and "Convert output" by default, every stage with --all-stages. A run is marked
that spends more than 0.5 s of processor time after the signal (the
process's utime + stime from /proc/PID/stat just before it against its
rusage at exit), ends otherwise than with exit 5, or writes a destination
(a file at a destination no longer the earlier run's). A run that ends
with 0 having written the whole set, without computing after the signal,
is counted as "late" and not marked: a cancel that comes once the outputs
are going in place comes too late, and the run completes. A run that the
signal ends before it has made its run log, writing nothing, is counted
as "early" and not marked: the loading of the program's libraries, which
a loaded machine stretches past a second, comes before its handlers. A
run that fails uncancelled and ends with the same status and error when
signalled (the signal came once it had failed) is counted as "failed
anyway" and not marked.

The "destinations" sweep runs each variant once, uncancelled, with every
destination kind at once, each there already from an earlier run: .stl,
.slc, .sli, .cli, .nes, .slc.zip, .sli.zip, .cli.zip, -ob: of each kind
and -t:. A run that ends with 0 must have written every one; a run that
fails must have left every one as it was. Marked: "unwritten" (exit 0 and
a destination left as it was, with no warning naming it), "warned" (the
same, with a warning that names it: by design only a baseplate destination
under a foundation type other than Baseplate, which the front end names
for every input), "changed by a failed run".

Needs admesh (for sh2 and motor, occt-misc's parts moved to x 20, y 20,
z 5 mm) and the bench preset's vorpex_param_set. Prints one line per run,
then the counts by kind; everything also goes to the work folder's
cancel-combined-sweep.txt. Given several programs, each runs every variant
(the moments are those of the first program's uncancelled run).
Exit status: 0 when no run of the last program is marked.
    cmake --preset bench && cmake --build --preset bench
    python3 bench/cancel-combined-sweep.py --vorpex OLD/VorpexCMD --vorpex build/bench/bin/VorpexCMD
    python3 bench/cancel-combined-sweep.py --only Baseplate --part motor --sweeps cancel
"""

import argparse
import collections
import concurrent.futures
import importlib.util
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TICKS = os.sysconf("SC_CLK_TCK")
CPU_FAULT = 0.5
KILL_AFTER = 60.0
EARLIER = b"an earlier run's file\n"

_spec = importlib.util.spec_from_file_location("single_sweep", os.path.join(ROOT, "bench", "cancel-parameter-sweep.py"))
single = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(single)

WHOLE_TYPES = {"int32": ("-2147483648", "2147483647"), "uint16": ("0", "65535")}
STAGES = ["Preparing input", "Generate reusable info", "Initiate grid", "Classify connections",
          "Generate reinforcements", "Generate Grid", "Convert output"]
SUPPORTS = ["s.stl", "s.cli", "s.cli.zip"]
PLATES = ["b.stl", "b.slc", "b.sli", "b.cli"]
EVERY_KIND = ["s.stl", "s.slc", "s.sli", "s.cli", "s.nes", "s.slc.zip", "s.sli.zip", "s.cli.zip"]
ZONES = ["zone.stl", "zone.slc", "zone.sli", "zone.cli", "zone-long.cli"]


def variant_file(param_set, work, sets, label):
    path = os.path.join(work, "par", re.sub(r"[^\w.+=-]", "_", label) + ".vorpex_par")
    if os.path.exists(path):
        return path
    done = subprocess.run([param_set, "-u", os.path.join(ROOT, "samples", "default.vorpex_par"), path] + sets,
                          capture_output=True, text=True)
    return path if done.returncode == 0 else None


def variants(param_set, work, values, only):
    """(index, label, parameter file) of the variants that --only takes. The
    index, which turns the zone kind and the point files, is the variant's
    place among them all, so that a run picked out with --only is the run
    the whole sweep made."""
    out = []
    for choice in ("Baseplate", "None", "Grid"):
        label = f"Grid/FoundationType={choice}"
        path = variant_file(param_set, work, [label], label)
        if path:
            out.append((label, path))
    for name in single.parameter_table():
        for value in values:
            label = f"{name}={value}"
            sets = [label, "Grid/FoundationType=Baseplate"]
            path = variant_file(param_set, work, sets, label)
            if path is None and value in ("-1e30", "1e30"):
                for bounds in WHOLE_TYPES.values():
                    v = bounds[0] if value.startswith("-") else bounds[1]
                    label = f"{name}={v}"
                    path = variant_file(param_set, work, [label, "Grid/FoundationType=Baseplate"], label)
                    if path:
                        break
            if path and all(label != seen for seen, _ in out):
                out.append((label, path))
    return [(index, label, path) for index, (label, path) in enumerate(out) if not only or only.search(label)]


def write_long_cli(path, layers):
    square = struct.pack("<HIII", 130, 1, 1, 5) + b"".join(
        struct.pack("<ff", x, y) for x, y in [(0, 0), (200000, 0), (200000, 200000), (0, 200000), (0, 0)])
    with open(path, "wb") as f:
        f.write(b"$$HEADERSTART\n$$BINARY\n$$UNITS/0.001000000000000\n$$VERSION/200\n$$LABEL/1,zone\n$$HEADEREND")
        for start in range(0, layers, 10000):
            f.write(b"".join(struct.pack("<Hf", 127, float(i + 1)) + square
                             for i in range(start, min(layers, start + 10000))))


def box_stl(path, x0, y0, z0, x1, y1, z1):
    v = [(x, y, z) for z in (z0, z1) for y in (y0, y1) for x in (x0, x1)]
    faces = [(0, 2, 3), (0, 3, 1), (4, 5, 7), (4, 7, 6), (0, 1, 5), (0, 5, 4), (2, 6, 7), (2, 7, 3),
             (0, 4, 6), (0, 6, 2), (1, 3, 7), (1, 7, 5)]
    with open(path, "wb") as f:
        f.write(b"\0" * 80 + struct.pack("<I", len(faces)))
        for face in faces:
            f.write(struct.pack("<3f", 0, 0, 0) + b"".join(struct.pack("<3f", *v[i]) for i in face) + b"\0\0")


def stl_box(path):
    data = open(path, "rb").read()
    count = struct.unpack_from("<I", data, 80)[0]
    xs, ys, zs = [], [], []
    for k in range(count):
        for c in range(3):
            x, y, z = struct.unpack_from("<3f", data, 84 + 50 * k + 12 + 12 * c)
            xs.append(x), ys.append(y), zs.append(z)
    return min(xs), min(ys), min(zs), max(xs), max(ys), max(zs)


def prepare(program, work, part, zone_layers):
    """The part, its zones of every kind and a point file of the sample's parameters."""
    target = os.path.join(work, "part.stl")
    if not os.path.exists(target):
        if part == "mushroom":
            shutil.copy(os.path.join(ROOT, "samples", "mushroom.stl"), target)
        else:
            subprocess.run(["admesh", "--translate=20,20,5", "-b", target,
                            f"/usr/share/opencascade/data/stl/{part}.stl"], check=True, capture_output=True)
    if not os.path.exists(os.path.join(work, "zone.stl")):
        x0, y0, z0, x1, y1, z1 = stl_box(target)
        box_stl(os.path.join(work, "zone.stl"), x0 - 1, y0 - 1, 0.0, x1 + 1, y1 + 1, z0 + (z1 - z0) / 2)
    if not os.path.exists(os.path.join(work, "zone-long.cli")):
        write_long_cli(os.path.join(work, "zone-long.cli"), zone_layers)
    if not os.path.exists(os.path.join(work, "zone.cli")):
        run = os.path.join(work, "zones")
        os.makedirs(run, exist_ok=True)
        subprocess.run([program, os.path.join(ROOT, "samples", "default.vorpex_par"), target, "z.slc", "z.sli",
                        "z.cli", "-t:" + os.path.join(work, "reused.vorpex_pnts")], cwd=run,
                       env=private_env(run), capture_output=True, check=True)
        for kind in ("slc", "sli", "cli"):
            shutil.move(os.path.join(run, "z." + kind), os.path.join(work, "zone." + kind))


def private_env(folder):
    for sub in ("config", "data", "tmp"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"),
               XDG_DATA_HOME=os.path.join(folder, "data"), TMPDIR=os.path.join(folder, "tmp"))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS
    except (OSError, IndexError, ValueError):
        return None


def stage_text(log):
    try:
        text = open(log, "rb").read().decode("utf-16", "replace")
    except OSError:
        return ""
    m = re.search(r"<OperationInfo>(.*?)</OperationInfo>", text)
    return m.group(1) if m else ""


class Run:
    """One run in a private folder with an earlier file at every destination."""

    def __init__(self, program, work, parameters, outputs, plates, more):
        self.dir = tempfile.mkdtemp(dir=work, prefix="run-")
        self.destinations = outputs + plates + ["p.vorpex_pnts"]
        for name in self.destinations:
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(EARLIER)
        args = [program, parameters, os.path.join(work, "part.stl")] + outputs + ["-ob:" + p for p in plates]
        args += more + ["-t:p.vorpex_pnts", "-l:log.xml"]
        self.stderr_path = os.path.join(self.dir, "stderr.txt")
        self.stderr = open(self.stderr_path, "wb")
        self.start = time.monotonic()
        self.proc = subprocess.Popen(args, cwd=self.dir, env=private_env(self.dir), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.stderr)
        self.seen = {}  # stage -> seconds after the start it first showed

    def wait(self, timeout, watch=False):
        end = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid:
                self.proc.returncode = os.waitstatus_to_exitcode(status)
                self.ended = time.monotonic()
                return self.proc.returncode, usage.ru_utime + usage.ru_stime
            if watch:
                text = stage_text(os.path.join(self.dir, "log.xml"))
                for stage in STAGES:
                    if stage in text and stage not in self.seen:
                        self.seen[stage] = time.monotonic() - self.start
            if time.monotonic() >= end:
                return None
            time.sleep(0.005)

    def written(self):
        out = []
        for name in self.destinations:
            path = os.path.join(self.dir, name)
            try:
                same = open(path, "rb").read() == EARLIER
            except IsADirectoryError:
                same = False
            except OSError:
                same = True  # removed: counted by the caller's listing
            if not same:
                out.append(name)
        return out

    def text(self):
        return open(self.stderr_path, "rb").read().decode("utf-8", "replace")

    def close(self):
        self.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def stage_set(index, work):
    """Zone and point-file options of variant `index`: the zone kind turns."""
    zone = ZONES[index % len(ZONES)]
    more = ["-ns:" + os.path.join(work, zone)]
    if index % 2 == 1:
        more.append("-r:" + os.path.join(work, "reused.vorpex_pnts"))
    return zone, more


def tag(programs, program):
    return f"#{programs.index(program) + 1}"


def cancel_variant(programs, work, label, path, index, args, say):
    zone, more = stage_set(index, work)
    rows = []
    moments = None
    for program in programs:
        full = Run(program, work, path, list(SUPPORTS), list(PLATES), more)
        done = full.wait(args.cap, watch=True)
        length = None
        if done is None:
            full.proc.kill()
            full.wait(30)
        else:
            length = full.ended - full.start
        if moments is None:
            if length is None:
                moments = [1.0] + [float(t) for t in range(30, int(args.cap) + 1, 30)]
            elif length > args.long:
                moments = [1.0] + [round(length * f, 2) for f in (0.25, 0.5, 0.75)]
            else:
                moments = []
            if length is None or length > 0.3:
                for stage, at in full.seen.items():
                    if args.all_stages or stage in ("Generate Grid", "Convert output"):
                        moments.append(round(at + 0.05, 3))
            moments = sorted(set(m for m in moments if length is None or m < length))
        status = "capped" if done is None else done[0]
        refusal = next((l for l in full.text().splitlines() if "error:" in l), "")
        full.close()
        for moment in moments:
            run = Run(program, work, path, list(SUPPORTS), list(PLATES), more)
            left = run.start + moment - time.monotonic()
            if left > 0 and run.wait(left) is not None:
                say(f"cancel\t{tag(programs, program)}\t{label}\t{zone}\t{moment:.2f}\t"
                    f"ended before the signal, exit {run.proc.returncode}")
                run.close()
                continue
            before = cpu_seconds(run.proc.pid)
            # The handlers come before the run log: a run without one may
            # still be loading its libraries, which nothing protects.
            logged = os.path.exists(os.path.join(run.dir, "log.xml"))
            signalled = time.monotonic()
            try:
                os.kill(run.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            ended = run.wait(1.5)
            if ended is None and args.backtraces:
                os.makedirs(os.path.join(work, "bt"), exist_ok=True)
                name = re.sub(r"[^\w.+=-]", "_", f"{label}@{moment}")
                with open(os.path.join(work, "bt", name + ".txt"), "w") as f:
                    subprocess.run(["gdb", "-p", str(run.proc.pid), "-batch", "-ex", "thread apply all bt"],
                                   stdout=f, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=120)
            if ended is None:
                ended = run.wait(KILL_AFTER - 1.5)
            killed = ended is None
            if killed:
                run.proc.kill()
                ended = run.wait(30)
            code, cpu = ended
            after = cpu - before if before is not None else float("nan")
            written = run.written()
            kinds = []
            if after > CPU_FAULT:
                kinds.append("computing after the signal")
            # Baseplates under another foundation type are not written, by design.
            plates = not label.startswith("Grid/FoundationType=") or label.endswith("=Baseplate")
            expected = [d for d in run.destinations if plates or not d.startswith("b.")]
            if not killed and code == 0 and set(expected) <= set(written) and not kinds:
                kinds.append("late")
            elif code == -signal.SIGTERM and not logged and not written:
                kinds.append("early")
            elif status not in (0, "capped") and code == status and not written and \
                    refusal and refusal in run.text():
                # The run had failed, as it fails uncancelled, before the signal.
                kinds.append("failed anyway")
            else:
                if killed or code != 5:
                    kinds.append(f"exit {'killed' if killed else code}")
                if written:
                    kinds.append("destination written")
            first = next((l for l in run.text().splitlines() if "error:" in l), "")
            say(f"cancel\t{tag(programs, program)}\t{label}\t{zone}\t"
                f"{moment:.2f}\t{run.ended - signalled:.2f} s\tcpu {after:.2f} s\texit {code}\t"
                f"written {','.join(written) or '-'}\t{'; '.join(kinds) or 'ok'}\t{first}")
            rows.append((program, kinds))
            run.close()
        say(f"length\t{tag(programs, program)}\t{label}\t{zone}\t{'>%.0f' % args.cap if length is None else '%.2f' % length} s\texit {status}")
    return rows


def destinations_variant(programs, work, label, path, args, say):
    rows = []
    for program in programs:
        run = Run(program, work, path, list(EVERY_KIND), list(PLATES), [])
        done = run.wait(args.cap)
        if done is None:
            run.proc.kill()
            run.wait(30)
            say(f"destinations\t{tag(programs, program)}\t{label}\tcapped at {args.cap:.0f} s")
            rows.append((program, ["capped"]))
            run.close()
            continue
        code = done[0]
        written = set(run.written())
        text = run.text()
        kinds = []
        if code == 0:
            for name in run.destinations:
                if name in written:
                    continue
                kinds.append(f"warned {name}" if re.search(r"not written[^\n]*\n\s+" + re.escape(name), text)
                             else f"unwritten {name}")
        elif written:
            kinds.append("changed by a failed run: " + ",".join(sorted(written)))
        first = next((l for l in text.splitlines() if "error:" in l), "")
        say(f"destinations\t{tag(programs, program)}\t{label}\texit {code}\t"
            f"{'; '.join(kinds) or 'ok'}\t{first}")
        rows.append((program, kinds))
        run.close()
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vorpex", action="append")
    parser.add_argument("--param-set", default=os.path.join(ROOT, "build", "bench", "bench", "vorpex_param_set"))
    parser.add_argument("--part", default="mushroom")
    parser.add_argument("--only", default="")
    parser.add_argument("--values", default="-1e30 1e30 1e-30 0")
    parser.add_argument("--sweeps", default="cancel,destinations")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--long", type=float, default=3.0)
    parser.add_argument("--cap", type=float, default=90.0)
    parser.add_argument("--zone-layers", type=int, default=200000)
    parser.add_argument("--all-stages", action="store_true")
    parser.add_argument("--backtraces", action="store_true")
    parser.add_argument("--work")
    args = parser.parse_args()
    programs = [os.path.realpath(p) for p in (args.vorpex or [os.path.join(ROOT, "build", "bench", "bin", "VorpexCMD")])]
    for p in programs + [args.param_set]:
        if not os.access(p, os.X_OK):
            sys.exit(f"cancel-combined-sweep: {p} is not built (cmake --build --preset bench)")
    work = os.path.realpath(args.work or tempfile.mkdtemp(prefix="cancel-combined-"))
    os.makedirs(os.path.join(work, "par"), exist_ok=True)
    os.chmod(work, 0o700)
    results = open(os.path.join(work, "cancel-combined-sweep.txt"), "a", encoding="utf-8")
    lock = threading.Lock()

    def say(text):
        with lock:
            print(text, flush=True)
            results.write(text + "\n")
            results.flush()

    prepare(programs[0], work, args.part, args.zone_layers)
    only = re.compile(args.only) if args.only else None
    todo = variants(args.param_set, work, args.values.split(), only)
    sweeps = args.sweeps.split(",")
    say(f"# work {work}; part {args.part}; {len(todo)} variants; load {os.getloadavg()}; programs {' '.join(programs)}")

    def one(item):
        index, label, path = item
        rows = []
        if "destinations" in sweeps:
            rows += [("destinations",) + r for r in destinations_variant(programs, work, label, path, args, say)]
        if "cancel" in sweeps:
            rows += [("cancel",) + r for r in cancel_variant(programs, work, label, path, index, args, say)]
        return label, rows

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        done = list(pool.map(one, todo))

    say(f"\n# load {os.getloadavg()}")
    marked_last = False
    for program in programs:
        counts = collections.Counter()
        runs = collections.Counter()
        for label, rows in done:
            for sweep, p, kinds in rows:
                if p != program:
                    continue
                runs[sweep] += 1
                for kind in kinds:
                    counts[(sweep, re.sub(r" \S+\.\S+$", "", kind).split(":")[0])] += 1
                benign = ("warned", "late", "early", "failed anyway")
                if kinds and not all(k.startswith(benign) for k in kinds) and program == programs[-1]:
                    marked_last = True
        say(f"{tag(programs, program)} {program}: runs {dict(runs)}")
        for (sweep, kind), n in sorted(counts.items()):
            say(f"  {sweep}: {kind}: {n}")
    return 1 if marked_last else 0


if __name__ == "__main__":
    sys.exit(main())
