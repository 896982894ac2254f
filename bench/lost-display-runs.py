#!/usr/bin/env python3
"""Runs of VorpexCMD -p whose display is stopped or killed at random moments, counted by how they end.

    bench/lost-display-runs.py [--runs N] [--seed S] [--part FILE] [--keep DIR] [--work DIR] VorpexCMD...

For every program, N runs (default 200), each on an Xvfb of its own, as a
user's display runs (it resets when its last client goes). Every other run
is a cancel: a 20 mm cube 3 m above the platform (a run of minutes) that
gets SIGTERM; the others end by themselves: the sample mushroom with the
default parameters (a run of seconds), or with --part that part moved so
that its bounding box starts at x 20, y 20, z 5 mm (OCCT's sh2, say). In each run the display is stopped
(SIGSTOP) or killed (SIGKILL), every other pair of runs, at a moment drawn
from 0 to --span seconds (default 3) after the program's start: while the
program asks whether a window opens, while the window connects, once it
is up, or while it goes. A cancel's SIGTERM comes 0 to 1.5 s after that.
A run still going 60 s after its last event is killed (SIGKILL). For a
run that ends by itself the bench notes when its output came in place.

The programs run with core files on (ulimit -c unlimited): a process of
the run that crashes, the program or the one that asks the display, leaves
a core in the run's folder with the kernel's default core pattern. They
start with SIGTERM blocked, as a starter can: a SIGTERM drawn so early that
it would meet the loading of the libraries, which ends any program, waits
for the program's handlers (bench/early-cancel.py --blocked-start). Each
run's folder is checked once it has ended: a cancel must leave its inputs
alone and write no output (exit 5), a run that ends by itself must write
its output (exit 0), and no file named core may appear. With --keep, the
folder of every run that ended otherwise is kept there (with its cores).

Prints one line per run (the action, its moment, the SIGTERM's moment, the
end and the seconds from the SIGTERM or the output in place to it, and what
was wrong), then per program how the runs ended by kind, the least, median
and greatest seconds from the output in place to the end and the cancels'
from SIGTERM to the end, and the machine's load before and after.
The same seed draws the same moments for every program, so two programs
(a build before a change and after it) meet the same runs.

Exit status: 0 when every run of the last program ended as it should.
"""

import argparse
import collections
import os
import random
import resource
import runpy
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "samples")


# The part, display and run helpers of bench/stopped-display-cancel.py.
helpers = types.SimpleNamespace(**runpy.run_path(os.path.join(HERE, "stopped-display-cancel.py")))
# The part mover of bench/shown-window-runs.py.
shown = types.SimpleNamespace(**runpy.run_path(os.path.join(HERE, "shown-window-runs.py")))


def start_as_a_run():
    """Core files on; SIGTERM held until the program's handlers take it."""
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})


def prepare(folder, cancel, part):
    if cancel:
        work, arguments = helpers.cube_run(folder)
        return work, arguments + ["-p"]
    work = helpers.run_folders(folder)
    for name in ("default.vorpex_par", "mushroom.stl"):
        shutil.copy(os.path.join(SAMPLES, name), os.path.join(work, name))
    if part is not None:
        shutil.copy(part, os.path.join(work, "mushroom.stl"))
    return work, ["default.vorpex_par", "mushroom.stl", "supports.stl", "-l:run.xml", "-p"]


def end_of(returncode, killed):
    if killed:
        return "still running (killed)"
    if returncode < 0:
        return "signal %d (%s)" % (-returncode, signal.Signals(-returncode).name)
    return "exit %d" % returncode


def run_once(program, folder, plan, part):
    """(end, seconds from SIGTERM or None, seconds from the output in place or None, faults)"""
    cancel, action, moment, delay = plan
    work, arguments = prepare(folder, cancel, part)
    inputs = sorted(os.listdir(work))
    display_number = helpers.free_display()
    display = ":%d" % display_number
    server = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server_gone = False
    try:
        deadline = time.monotonic() + 10
        while not helpers.answers(display) and time.monotonic() < deadline:
            time.sleep(0.05)
        started = time.monotonic()
        run = subprocess.Popen([program] + arguments, cwd=work, env=helpers.run_environment(folder, display),
                               preexec_fn=start_as_a_run,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        events = [(moment, "display")] + ([(moment + delay, "term")] if cancel else [])
        signalled = None
        placed = [None]
        output = os.path.join(work, "supports.stl")

        def look():
            """Whether the run still goes; notes when its output came in place."""
            if placed[0] is None and os.path.exists(output):
                placed[0] = time.monotonic()
            return run.poll() is None

        for at, what in events:
            while look() and time.monotonic() < started + at:
                time.sleep(0.002)
            if run.poll() is not None:
                break
            if what == "display":
                if action == "stop":
                    server.send_signal(signal.SIGSTOP)
                else:
                    server.send_signal(signal.SIGKILL)
                    server.wait()
                    server_gone = True
            else:
                signalled = time.monotonic()
                run.send_signal(signal.SIGTERM)
        last = time.monotonic()
        killed = False
        while look():
            if time.monotonic() - last > 60:
                run.kill()
                run.wait()
                killed = True
                break
            time.sleep(0.002)
        ended = time.monotonic()
        seconds = ended - signalled if signalled is not None else None
        after_output = ended - placed[0] if placed[0] is not None else None
        faults = []
        names = sorted(os.listdir(work))
        cores = [name for name in names if name == "core" or name.startswith("core.")]
        if cores:
            faults.append("core file")
        left = [name for name in names if name not in inputs and name not in cores]
        if cancel:
            # A run of minutes: it ends only with the cancel.
            if signalled is None:
                faults.append("ended before its SIGTERM")
            elif run.returncode != 5:
                faults.append("not a cancel")
            if set(left) - {"run.xml"}:
                faults.append("left " + " ".join(sorted(set(left) - {"run.xml"})))
        else:
            if run.returncode != 0:
                faults.append("not a success")
            if "supports.stl" not in left:
                faults.append("no output")
        if run.returncode < 0 and not killed:
            faults.append("ended by a signal")
        return end_of(run.returncode, killed), seconds, after_output, faults
    finally:
        if not server_gone:
            server.send_signal(signal.SIGCONT)
            server.terminate()
            server.wait()
        for stale in ("/tmp/.X%d-lock" % display_number, "/tmp/.X11-unix/X%d" % display_number):
            if server_gone and os.path.lexists(stale):
                os.unlink(stale)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--span", type=float, default=3.0)
    parser.add_argument("--part")
    parser.add_argument("--keep")
    parser.add_argument("--work")
    parser.add_argument("programs", nargs="+")
    options = parser.parse_args()
    for tool in ("Xvfb", "xwininfo"):
        if shutil.which(tool) is None:
            sys.exit("lost-display-runs: %s is missing" % tool)
    programs = [os.path.realpath(p) for p in options.programs]
    for program in programs:
        if not os.access(program, os.X_OK):
            sys.exit("lost-display-runs: %s is not built" % program)
    draw = random.Random(options.seed)
    plans = []
    for run in range(options.runs):
        cancel = run % 2 == 0
        action = "stop" if (run // 2) % 2 == 0 else "kill"
        plans.append((cancel, action, draw.uniform(0, options.span), draw.uniform(0, 1.5)))
    work = options.work or tempfile.mkdtemp()
    os.makedirs(work, mode=0o700, exist_ok=True)
    part = None
    if options.part:
        part = os.path.join(work, "part.stl")
        shown.moved_part(options.part, 1, part)
    sound = True
    for index, program in enumerate(programs):
        print("%s (load %s)" % (program, helpers.load_average()), flush=True)
        ends = collections.Counter()
        times = []
        after_outputs = []
        sound = True
        for run, plan in enumerate(plans):
            cancel, action, moment, delay = plan
            folder = os.path.join(work, "%d-%d" % (index, run))
            end, seconds, after_output, faults = run_once(program, folder, plan, part)
            kind = "%s, display %s" % ("cancel" if cancel else "end", "stopped" if action == "stop" else "killed")
            ends[(kind, end + (", " + ", ".join(faults) if faults else ""))] += 1
            if seconds is not None:
                times.append(seconds)
            if after_output is not None:
                after_outputs.append(after_output)
            print("  run %d: %s at %.2f s%s: %s%s%s%s" % (
                run + 1, kind, moment, ", SIGTERM %.2f s later" % delay if cancel else "", end,
                " %.2f s after SIGTERM" % seconds if seconds is not None else "",
                " %.2f s after its output" % after_output if after_output is not None else "",
                " [" + ", ".join(faults) + "]" if faults else ""), flush=True)
            if faults:
                sound = False
                if options.keep:
                    kept = os.path.join(options.keep, "%d-%d" % (index, run))
                    shutil.copytree(folder, kept, symlinks=True)
            shutil.rmtree(folder, ignore_errors=True)
        print("  ends by kind:")
        for (kind, end), count in sorted(ends.items()):
            print("    %-26s %-40s %d" % (kind, end, count))
        if after_outputs:
            after_outputs.sort()
            print("  ends: least %.2f, median %.2f, greatest %.2f s from the output in place to the end over %d runs"
                  % (after_outputs[0], after_outputs[len(after_outputs) // 2], after_outputs[-1], len(after_outputs)))
        helpers.print_times(times, "cancels: ", " from SIGTERM to the end")
    if not options.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if sound else 1


if __name__ == "__main__":
    sys.exit(main())
