#!/usr/bin/env python3
"""SIGTERM at the entry of each of the generator's stage functions, under gdb,
and the processor time the run spends after it.

    bench/cancel-at-entries.py --work DIR [--vorpex VorpexCMD]... [--variant LABEL]
        [--functions REGEX] [--hits 1,2] [--bound 0.1] [--spin] [--regions] [--list]

A timed signal lands where the machine's load puts it; this one lands at
the first instruction of a named function (a breakpoint of gdb, which
then delivers SIGTERM and lets the run go on), so every stretch of work
that starts with a function call is reached, also one a few hundredths of
a second long. Each function of the program's symbol table (nm -C, text
symbols) whose name --functions finds, in the job, lattice, geometry,
mesh and points code by default, is a case; a case is run once for each
of --hits (the n-th call). A run is marked that spends more than --bound
processor seconds after the signal (the process's utime + stime from
/proc, at the breakpoint and as it calls exit_group), or ends otherwise
than with exit 5 (or whose breakpoint is never reached: "not reached",
not marked).

The runs go with OMP_WAIT_POLICY=passive unless --spin is given: by
default the OpenMP runtime's idle threads spin for a while at the end of
each parallel region before they sleep, and that spin, up to a few
tenths of a processor second a region on 8 threads, counts after a
signal that comes near a region's end wherever the engine looks at the
flag; without it the time after the signal is the engine's own.

--regions also marks a run that opens a parallel region of more than one
thread once the abort flag is raised (a call of the OpenMP runtime's
GOMP_parallel or GOMP_parallel_sections whose thread count is not 1, the
flag read there), naming the function that opened it: a team woken or
started for a stage that then stops at the flag is the runtime's spin of
every member for nothing. A region opened after gdb sent the signal but
before the handler raised the flag (the breakpoint's thread may hold the
signal back until another thread takes it) is not marked.

The runs are those of bench/cancel-combined-sweep.py: --work is such a
sweep's work folder (its part, zones, point file and parameter files),
--variant the label of one of its variants, run with every optional stage
on (support destinations .stl, .cli and .cli.zip, a baseplate of each
kind, the variant's zone and point files as the sweep gives them).
Prints one line per case and the counts; exit status 0 when no run of the
last program is marked.
    python3 bench/cancel-combined-sweep.py --work /tmp/cc --only 'Width=-1e30' --sweeps destinations
    python3 bench/cancel-at-entries.py --work /tmp/cc --variant TopConnection/Width=-1e30 \\
        --vorpex OLD/VorpexCMD --vorpex build/release/bin/VorpexCMD
"""

import argparse
import collections
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_spec = importlib.util.spec_from_file_location("combined", os.path.join(ROOT, "bench", "cancel-combined-sweep.py"))
combined = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(combined)

DEFAULT_FUNCTIONS = (r"^Vorpex::(detail::)?(\(anonymous namespace\)::)?"
                     r"(MDiamondGrid::\w+|\w*(Write|Build|Load|Convert|Trim|Sweep|Analyse|Classify|Generate|Place|Slice)\w*)\(")

# Runs inside gdb: stop at the case's call, deliver SIGTERM, read the
# processor time there and as the process ends.
GDB_SCRIPT = r'''
import gdb, os
ticks = os.sysconf("SC_CLK_TCK")
def cpu():
    f = open("/proc/%d/stat" % gdb.selected_inferior().pid).read().rsplit(")", 1)[1].split()
    return (int(f[11]) + int(f[12])) / ticks
for command in ("set pagination off", "set print thread-events off", "set confirm off",
                "handle SIGTERM nostop noprint pass", "handle SIGPIPE nostop noprint pass"):
    gdb.execute(command)
gdb.execute("break " + os.environ["VX_AT"])
gdb.execute("run")
hits = int(os.environ["VX_HIT"])
reached = gdb.selected_inferior().pid != 0
while reached and hits > 1:
    gdb.execute("continue")
    reached = gdb.selected_inferior().pid != 0
    hits -= 1
if not reached:
    print("VX not-reached")
else:
    gdb.execute("delete")
    before = cpu()
    opened = []
    early = []
    def raised():
        # The run's abort flag: the signal reaches the handler only once a
        # thread that does not hold it back runs, some time after gdb sent it.
        try:
            return int(gdb.parse_and_eval("*(unsigned char*)&'Vorpex::AbortRequested()::flag'")) != 0
        except gdb.error:
            return True
    class Region(gdb.Breakpoint):
        def stop(self):
            # The thread count is the third argument (x86-64: rdx); 1 is a
            # region whose if clause or team size keeps it on the caller.
            if int(gdb.parse_and_eval("(unsigned int)$rdx")) != 1:
                caller = gdb.selected_frame().older()
                name = (caller.name() if caller is not None else None) or "?"
                (opened if raised() else early).append(name)
            return False
    if os.environ.get("VX_REGIONS"):
        for entry in ("GOMP_parallel", "GOMP_parallel_sections"):
            Region(entry, internal=True)
    gdb.execute("catch syscall exit_group")
    gdb.execute("signal SIGTERM")
    after = cpu() if gdb.selected_inferior().pid != 0 else float("nan")
    print("VX cpu %.3f" % (after - before))
    for name in opened:
        print("VX region " + name)
    print("VX early %d" % len(early))
    gdb.execute("delete")
    try:
        gdb.execute("continue")
    except gdb.error:
        pass  # the process ended as gdb read its registers
    print("VX exit %s" % gdb.parse_and_eval("$_exitcode"))
'''


def bare_name(function):
    """The name gdb breaks at: the symbol without its parameter list."""
    masked = function.replace("(anonymous namespace)", "\0")
    return masked[:masked.index("(")].replace("\0", "(anonymous namespace)") if "(" in masked else function


def functions(program, pattern):
    text = subprocess.run(["nm", "-C", "--defined-only", program], capture_output=True, text=True).stdout
    out = []
    for line in text.splitlines():
        parts = line.split(" ", 2)
        if len(parts) != 3 or parts[1] not in "Tt" or "[clone .cold]" in parts[2]:
            continue
        name = re.sub(r" \[clone [^]]*\]", "", parts[2])  # an optimised copy breaks under the function's name
        if pattern.search(name):
            out.append(name)
    return sorted(set(out))


def run_case(program, work, parameters, more, function, hit, script, spin, regions=False):
    folder = tempfile.mkdtemp(dir=work, prefix="entry-")
    args = [program, parameters, os.path.join(work, "part.stl")] + combined.SUPPORTS + \
        ["-ob:" + p for p in combined.PLATES] + more + ["-t:p.vorpex_pnts", "-l:log.xml"]
    env = combined.private_env(folder)
    env.update(VX_AT="'" + bare_name(function) + "'", VX_HIT=str(hit))
    if not spin:
        env["OMP_WAIT_POLICY"] = "passive"
    if regions:
        env["VX_REGIONS"] = "1"
    done = subprocess.run(["gdb", "-nx", "-batch", "-x", script, "--args"] + args, cwd=folder, env=env,
                          capture_output=True, text=True, errors="replace", stdin=subprocess.DEVNULL, timeout=600)
    shutil.rmtree(folder, ignore_errors=True)
    text = done.stdout + done.stderr
    if "VX not-reached" in text:
        return None, None, []
    cpu = re.search(r"VX cpu (\S+)", text)
    # gdb names the status as the process ends, or as the catchpoint stops
    # it at exit_group when the end comes before gdb can say it.
    code = (re.search(r"VX exit (-?\d+)", text) or re.search(r"exited with code (\d+)", text) or
            re.search(r"exit_group.*?status=(?:status@entry=)?(\d+)", text))
    opened = re.findall(r"^VX region (.*)$", text, re.M)
    return (float(cpu.group(1)) if cpu else float("nan")), (int(code.group(1)) if code else None), opened


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vorpex", action="append")
    parser.add_argument("--param-set", default=os.path.join(ROOT, "build", "bench", "bench", "vorpex_param_set"))
    parser.add_argument("--work", required=True)
    parser.add_argument("--variant", default="TopConnection/Width=-1e30")
    parser.add_argument("--functions", default=DEFAULT_FUNCTIONS)
    parser.add_argument("--hits", default="1")
    parser.add_argument("--bound", type=float, default=0.1)
    parser.add_argument("--spin", action="store_true")
    parser.add_argument("--regions", action="store_true")
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    programs = [os.path.realpath(p) for p in (args.vorpex or [os.path.join(ROOT, "build", "release", "bin", "VorpexCMD")])]
    work = os.path.realpath(args.work)
    pattern = re.compile(args.functions)
    cases = functions(programs[-1], pattern)
    if args.list:
        print("\n".join(cases))
        return 0
    chosen = combined.variants(args.param_set, work, ["-1e30", "1e30", "1e-30", "0"],
                               re.compile("^" + re.escape(args.variant) + "$"))
    if not chosen:
        sys.exit(f"cancel-at-entries: no variant {args.variant} in {work}")
    index, label, parameters = chosen[0]
    _, more = combined.stage_set(index, work)
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(GDB_SCRIPT)
        script = f.name
    marked_last = False
    # Case by case, each program in turn: a sweep cut short still compares
    # the programs on the same cases.
    counts = {program: collections.Counter() for program in programs}
    for function in cases:
        for hit in (int(h) for h in args.hits.split(",")):
            for program in programs:
                cpu, code, opened = run_case(program, work, parameters, more, function, hit, script, args.spin,
                                             args.regions)
                if cpu is None:
                    kind = "not reached"
                elif opened:
                    kind = "region after the signal"
                elif cpu > args.bound or cpu != cpu:
                    kind = "computing after the signal"
                elif code != 5:
                    kind = f"exit {code}"
                else:
                    kind = "ok"
                counts[program][kind] += 1
                if kind not in ("ok", "not reached") and program == programs[-1]:
                    marked_last = True
                shown = "-" if cpu is None else f"{cpu:.3f} s"
                where = "\t" + ",".join(sorted(set(opened))) if opened else ""
                print(f"{program}\t{label}\t{bare_name(function)}#{hit}\tcpu after {shown}\texit {code}\t{kind}{where}",
                      flush=True)
    for program in programs:
        print(f"# {program}: cases {sum(counts[program].values())}: {dict(counts[program])}", flush=True)
    os.unlink(script)
    return 1 if marked_last else 0


if __name__ == "__main__":
    sys.exit(main())
