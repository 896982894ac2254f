#!/usr/bin/env python3
"""SIGTERM in the first few hundred milliseconds of a VorpexCMD run.

    bench/early-cancel.py [--runs N] [--first S] [--last S] [--work DIR] [--part STL] VorpexCMD...

For every program, with and without "-mc:2", N runs (default 20) of
samples/default.vorpex_par on samples/mushroom.stl into o.stl, each with an
o.stl there before, get SIGTERM at moments spread evenly from --first to
--last seconds after the start (default 0.05 to 0.30). A run is a clean
cancel when it exits with 5 and leaves o.stl as it was and no working file
(".o.stl.XXXXXX~vxw") behind; a run whose o.stl was already replaced, or
which had ended, when the signal was sent was complete before it ("complete
before the signal", exit 0: no cancel can undo a finished run). --part runs
another part than the sample, e.g. one whose run outlasts --last. Prints
one line per run, then per program and mode the clean cancels and every
other outcome ("exit 0, o.stl replaced", "killed by signal 15", ...). Each run has a settings store, user data folder
and temporary folder of its own in the work folder (default: a new private
temporary folder), so no run touches the user's.

A signal that comes while the dynamic loader still loads the program's
libraries ends it whatever the program does (none of its code has run);
on a loaded machine that takes tens of milliseconds or more. With
--blocked-start the program starts with SIGTERM blocked, as a starter can
arrange, which leaves only the program's own handling to measure.

Two programs compare a build with one before a change, e.g.
    bench/early-cancel.py /work/baseline/build/release/bin/VorpexCMD build/release/bin/VorpexCMD
Exit status: 0 when every run of the last program was a clean cancel.
"""

import argparse
import collections
import os
import shutil
import signal
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PREVIOUS = b"the supports of an earlier run"


def run_once(program, work, extra, delay, blocked_start):
    """One run that gets SIGTERM `delay` seconds after it is started; its outcome."""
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
    args = [program, "default.vorpex_par", "part.stl", "o.stl"] + extra
    devnull = os.open(os.devnull, os.O_RDWR)
    start = time.monotonic()
    os.chdir(work)
    mask = {signal.SIGTERM} if blocked_start else set()
    pid = os.posix_spawn(program, args, env, setsigmask=mask, file_actions=[
        (os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)])
    os.close(devnull)
    left = start + delay - time.monotonic()
    if left > 0:
        time.sleep(left)
    sent = time.monotonic() - start
    # A run that already put its output in place (or ended) is complete:
    # no signal can cancel it any more.
    with open(out, "rb") as f:
        done = f.read() != PREVIOUS
    done = done or os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
    os.kill(pid, signal.SIGTERM)
    _, status = os.waitpid(pid, 0)
    with open(out, "rb") as f:
        untouched = f.read() == PREVIOUS
    leftovers = [n for n in os.listdir(work) if n.endswith("~vxw")]
    for name in leftovers:
        os.unlink(os.path.join(work, name))
    shutil.rmtree(home, ignore_errors=True)
    if os.WIFSIGNALED(status):
        outcome = "killed by signal %d" % os.WTERMSIG(status)
    else:
        code = os.WEXITSTATUS(status)
        outcome = "exit %d" % code
        if code == 5 and untouched and not leftovers:
            outcome = "clean cancel"
    if outcome == "exit 0" and done and not untouched and not leftovers:
        outcome = "complete before the signal"
    if outcome not in ("clean cancel", "complete before the signal"):
        outcome += ", o.stl " + ("untouched" if untouched else "replaced")
        if leftovers:
            outcome += ", %d working file(s) left" % len(leftovers)
    return sent, outcome


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--first", type=float, default=0.05)
    parser.add_argument("--last", type=float, default=0.30)
    parser.add_argument("--work")
    parser.add_argument("--part", default=os.path.join(ROOT, "samples", "mushroom.stl"),
                        help="the part to run (default: the sample); one whose run outlasts --last "
                             "gets every signal while it runs")
    parser.add_argument("--blocked-start", action="store_true",
                        help="start the program with SIGTERM blocked, which covers the loading of its libraries "
                             "(no code of the program runs before it); a program that never unblocks it is "
                             "then never cancelled")
    parser.add_argument("programs", nargs="+")
    options = parser.parse_args()
    programs = [os.path.abspath(p) for p in options.programs]
    for program in programs:
        if not os.access(program, os.X_OK):
            sys.exit("early-cancel: %s is not a program" % program)
    work = options.work or tempfile.mkdtemp(prefix="early-cancel-")
    os.makedirs(work, mode=0o700, exist_ok=True)
    shutil.copy(os.path.join(ROOT, "samples", "default.vorpex_par"), work)
    shutil.copy(options.part, os.path.join(work, "part.stl"))

    summary = []
    for program in programs:
        for label, extra in (("no -mc", []), ("-mc:2", ["-mc:2"])):
            outcomes = collections.Counter()
            load = os.getloadavg()[0]
            for i in range(options.runs):
                delay = options.first + (options.last - options.first) * i / max(options.runs - 1, 1)
                sent, outcome = run_once(program, work, extra, delay, options.blocked_start)
                outcomes[outcome] += 1
                print("%s %-6s SIGTERM at %.3f s (aimed %.3f s): %s" % (program, label, sent, delay, outcome))
            summary.append((program, label, outcomes, load, os.getloadavg()[0]))

    print()
    print("%-50s %-7s %s" % ("program", "mode", "clean cancels of runs; other outcomes"))
    for program, label, outcomes, before, after in summary:
        others = "; ".join("%s: %d" % (k, v) for k, v in sorted(outcomes.items()) if k != "clean cancel")
        print("%-50s %-7s %d of %d%s (load %.1f -> %.1f)" % (program, label, outcomes["clean cancel"],
                                                            options.runs, "; " + others if others else "",
                                                            before, after))
    last = [s for s in summary if s[0] == programs[-1]]
    # A run complete before its signal came lost no cancel.
    sys.exit(0 if all(s[2]["clean cancel"] + s[2]["complete before the signal"] == options.runs for s in last) else 1)


if __name__ == "__main__":
    main()
