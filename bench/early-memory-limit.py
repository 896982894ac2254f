#!/usr/bin/env python3
"""An address-space limit lowered in the first moments of a VorpexCMD run.

    bench/early-memory-limit.py [--runs N] [--first S] [--last S] [--below MIB] [--work DIR] VorpexCMD...

For every program, N runs (default 30) of samples/default.vorpex_par on
samples/mushroom.stl into o.stl, each with an o.stl there before, get their
address-space limit (RLIMIT_AS, as `prlimit --pid P --as=...` sets it)
lowered to the size the process has at that moment less --below MiB
(default 10), at moments spread evenly from --first to --last seconds after
the start (default 0.005 to 0.2). A process that has just been started may
still be in the dynamic loader, running its libraries' initialisation.

Prints one line per run (the moment, the exit status, each error line of
standard error), then per program the count of every exit status and of
the runs whose standard error says something beside "Out of memory": a
library's own abort ("GLib (gthread-posix.c): ... Aborting."), or a second
error such as "File does not exist or is not valid" for a file that is
there. Exit 127, and the SIGSEGVs with nothing on standard error seen so
far, come from the dynamic loader, before any of the program's code (the
README names that stage): a core dump (ulimit -c unlimited) shows which,
its stack in ld.so. A run is sound when it ends with 0 (it finished within the limit),
or 4 saying "Out of memory" (or the memory check's "Not enough memory for
the run") and no other error, with o.stl as it was.

Each run has a settings store, user data folder and temporary folder of its
own in the work folder (default: a new private temporary folder), so no run
touches the user's. DISPLAY and WAYLAND_DISPLAY are removed.

Two programs compare a build with one before a change, e.g.
    bench/early-memory-limit.py /work/baseline/build/dev/bin/VorpexCMD build/dev/bin/VorpexCMD
The figures mean most under load, e.g. 16 busy loops:
    for i in $(seq 16); do (while :; do :; done) & done; ...; kill %1 %2 ...
Exit status: 0 when every run of the last program was sound.
"""

import argparse
import collections
import os
import resource
import shutil
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PREVIOUS = b"the supports of an earlier run"
OUT_OF_MEMORY = "VorpexCMD: error: Out of memory"
# The memory check's refusal tells the shortage as well.
NOT_ENOUGH_MEMORY = "VorpexCMD: error: Not enough memory for the run"


def vm_size(pid):
    """VmSize of a process in bytes; None once it has ended."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        return None
    return None


def run_once(program, work, delay, below):
    """One run whose address-space limit is lowered `delay` seconds after its start."""
    out = os.path.join(work, "o.stl")
    with open(out, "wb") as f:
        f.write(PREVIOUS)
    home = tempfile.mkdtemp(dir=work, prefix="home-")
    for sub in ("config", "data", "tmp"):
        os.mkdir(os.path.join(home, sub))
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), TMPDIR=os.path.join(home, "tmp"))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    args = [program, "default.vorpex_par", "part.stl", "o.stl"]
    errors = os.path.join(home, "stderr")
    devnull = os.open(os.devnull, os.O_RDWR)
    stderr = os.open(errors, os.O_WRONLY | os.O_CREAT, 0o600)
    os.chdir(work)
    start = time.monotonic()
    pid = os.posix_spawn(program, args, env, file_actions=[
        (os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, stderr, 2)])
    os.close(devnull)
    os.close(stderr)
    left = start + delay - time.monotonic()
    if left > 0:
        time.sleep(left)
    limited = None
    size = vm_size(pid)
    soft = size - below * (1 << 20) if size is not None else 0
    # A process still smaller than --below (the loader has hardly begun)
    # gets no limit, as prlimit refuses a negative one.
    if soft > 0:
        try:
            _, hard = resource.prlimit(pid, resource.RLIMIT_AS)
            resource.prlimit(pid, resource.RLIMIT_AS, (soft, hard))
            limited = time.monotonic() - start
        except (ProcessLookupError, PermissionError):
            pass
    elif size is not None:
        limited = "small"
    _, status = os.waitpid(pid, 0)
    with open(errors, encoding="utf-8", errors="replace") as f:
        text = f.read()
    with open(out, "rb") as f:
        untouched = f.read() == PREVIOUS
    leftovers = [n for n in os.listdir(work) if n.endswith("~vxw")]
    for name in leftovers:
        os.unlink(os.path.join(work, name))
    shutil.rmtree(home, ignore_errors=True)
    if os.WIFSIGNALED(status):
        code = f"signal {os.WTERMSIG(status)}"
    else:
        code = os.WEXITSTATUS(status)
    return limited, code, text, untouched, leftovers


def judge(code, text, untouched, leftovers):
    """What a run's standard error says beside its own out-of-memory end; empty when sound."""
    faults = []
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("VorpexCMD: error: ") and not line.startswith((OUT_OF_MEMORY, NOT_ENOUGH_MEMORY)):
            detail = lines[i + 1].strip() if i + 1 < len(lines) and lines[i + 1].startswith("  ") else ""
            faults.append(line[len("VorpexCMD: error: "):] + (" / " + detail if detail else ""))
        elif not line.startswith(("VorpexCMD: ", "  ")) and line.strip():
            # Another's words: a library's abort ("GLib (gthread-posix.c): ...
            # Aborting."), the dynamic loader's, the OpenMP runtime's.
            faults.append(line.strip())
    if code == 4 and OUT_OF_MEMORY not in text and NOT_ENOUGH_MEMORY not in text:
        faults.append("exit 4 without \"Out of memory\"")
    if text.count("VorpexCMD: error: ") > 1:
        faults.append("more than one error")
    if code not in (0, 4):
        faults.append(f"exit {code}")
    if code != 0 and not untouched:
        faults.append("o.stl replaced by a failed run")
    if leftovers:
        faults.append("working files left: " + " ".join(leftovers))
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--first", type=float, default=0.005)
    parser.add_argument("--last", type=float, default=0.2)
    parser.add_argument("--below", type=int, default=10, help="MiB below the size at the moment (default 10)")
    parser.add_argument("--work")
    options = parser.parse_args()
    work = options.work or tempfile.mkdtemp(prefix="early-memory-limit-")
    os.makedirs(work, mode=0o700, exist_ok=True)
    shutil.copy(os.path.join(ROOT, "samples", "default.vorpex_par"), work)
    shutil.copy(os.path.join(ROOT, "samples", "mushroom.stl"), os.path.join(work, "part.stl"))
    with open("/proc/loadavg") as f:
        print("load average at the start:", " ".join(f.read().split()[:3]))
    all_sound = True
    for program in options.programs:
        program = os.path.abspath(program)
        print(f"== {program}")
        statuses = collections.Counter()
        faults = collections.Counter()
        unsound = 0
        unlimited = ended = 0
        for i in range(options.runs):
            delay = options.first
            if options.runs > 1:
                delay += (options.last - options.first) * i / (options.runs - 1)
            limited, code, text, untouched, leftovers = run_once(program, work, delay, options.below)
            found = judge(code, text, untouched, leftovers)
            statuses[code] += 1
            for fault in found:
                faults[fault] += 1
            unsound += 1 if found else 0
            if limited == "small":
                moment = f"no limit: smaller than {options.below} MiB"
                unlimited += 1
            elif limited is None:
                moment = "ended before the limit"
                ended += 1
            else:
                moment = f"{limited:.3f} s"
            errors = " | ".join(l.strip() for l in text.splitlines()
                                if l.strip() and not l.startswith(("  ", "VorpexCMD: warning")))
            print(f"  {delay:.3f} s (limited at {moment}): exit {code}  {errors}")
        print("  exit statuses: " + ", ".join(f"{k}: {v}" for k, v in sorted(statuses.items(), key=str)))
        print(f"  of which not limited (smaller than {options.below} MiB): {unlimited}, ended before the limit: {ended}")
        print(f"  runs with a fault: {unsound} of {options.runs}")
        for fault, count in faults.most_common():
            print(f"    {count} x {fault}")
        all_sound = unsound == 0
    with open("/proc/loadavg") as f:
        print("load average at the end:", " ".join(f.read().split()[:3]))
    return 0 if all_sound else 1


if __name__ == "__main__":
    sys.exit(main())
