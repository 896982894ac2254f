#!/usr/bin/env python3
"""Runs of VorpexCMD -p on a desktop: whether the user sees the progress window or the terminal's bar.

    bench/shown-window-runs.py [--runs N] [--part FILE] [--copies K] [--work DIR] VorpexCMD...

For every program, N runs (default 20) of a part (default OCCT's motor,
/usr/share/opencascade/data/stl/motor.stl from occt-misc, moved so that its
bounding box starts at x 20, y 20, z 5 mm; --copies K runs K copies of it
side by side) with the default parameters and -p, each on an Xvfb of its
own with openbox managing its screen, under script(1), so that standard
error is a terminal. Every 0.1 s the bench asks the server for the window
named "Vorpex Progress" and its map state (xwininfo); once the run has
ended it reads what the terminal got: the one-line bar (a line rewritten
with a carriage return) and the warning "Progress window not shown".

Prints one line per run: its exit status and seconds, when the window was
first made and first shown (viewable: mapped by the window manager), the
longest time the window existed unmapped, whether the bar was drawn and
the warning given; then per program the runs by what the user saw:
"window" (shown within 5 s of its making and no bar), "bar" (the bar, the
window never shown or shown and gone), "window and bar" and "nothing".
Run it under a load (for instance 16 busy loops on 8 cores) to meet a
window thread that the machine starves.

Exit status: 0 when in every run of the last program the user saw the
window or the bar.
"""

import argparse
import collections
import os
import re
import runpy
import shutil
import subprocess
import sys
import tempfile
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "samples")
MOTOR = "/usr/share/opencascade/data/stl/motor.stl"
# The run folders and environment of bench/stopped-display-cancel.py.
helpers = types.SimpleNamespace(**runpy.run_path(os.path.join(HERE, "stopped-display-cancel.py")))
# Its mover (bench/memory-check-bisect.py).
mover = types.SimpleNamespace(**runpy.run_path(os.path.join(HERE, "memory-check-bisect.py")))


def moved_part(source, copies, target):
    """`copies` copies of `source` side by side, moved to x 20, y 20, z 5, as binary STL at `target`."""
    facets = mover.read_facets(source)
    low = [min(v[k] for f in facets for v in f) for k in range(3)]
    high = [max(v[k] for f in facets for v in f) for k in range(3)]
    pitch = high[0] - low[0] + 10.0
    placed = []
    for copy in range(copies):
        shift = (mover.CORNER[0] - low[0] + copy * pitch, mover.CORNER[1] - low[1], mover.CORNER[2] - low[2])
        placed += [tuple(tuple(v[k] + shift[k] for k in range(3)) for v in f) for f in facets]
    body = bytearray()
    for facet in placed:
        body += mover.struct.pack("<12fxx", 0.0, 0.0, 0.0, *facet[0], *facet[1], *facet[2])
    with open(target, "wb") as out:
        out.write(b"moved by shown-window-runs".ljust(80, b"\0") + mover.struct.pack("<I", len(placed)) + body)


def start_display(folder):
    """An Xvfb that openbox manages: (server, manager, display)."""
    number = helpers.free_display()
    display = ":%d" % number
    server = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while not helpers.answers(display) and time.monotonic() < deadline:
        time.sleep(0.05)
    ready = os.path.join(folder, "manager-ready")
    manager = subprocess.Popen(["openbox", "--sm-disable", "--startup", "touch " + ready],
                               env=dict(os.environ, DISPLAY=display, HOME=os.path.join(folder, "home")),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not os.path.exists(ready) and time.monotonic() < deadline:
        time.sleep(0.05)
    return server, manager, display


def window_state(display):
    """None when no window is named "Vorpex Progress", else its map state (IsViewable, IsUnMapped, ...)."""
    result = subprocess.run(["xwininfo", "-name", "Vorpex Progress"], env=dict(os.environ, DISPLAY=display),
                            capture_output=True, text=True)
    if result.returncode != 0:
        return None
    found = re.search(r"Map State: (\w+)", result.stdout)
    return found.group(1) if found else None


def run_once(program, folder, part):
    """A dict of what the run showed."""
    work = helpers.run_folders(folder)
    shutil.copy(os.path.join(SAMPLES, "default.vorpex_par"), os.path.join(work, "default.vorpex_par"))
    shutil.copy(part, os.path.join(work, "part.stl"))
    server, manager, display = start_display(folder)
    typescript = os.path.join(folder, "typescript")
    command = " ".join([program, "default.vorpex_par", "part.stl", "supports.stl", "-l:run.xml", "-p"])
    try:
        started = time.monotonic()
        run = subprocess.Popen(["script", "-qefc", command, typescript], cwd=work, stdin=subprocess.DEVNULL,
                               env=helpers.run_environment(folder, display),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        made = shown = None
        unmapped_since = None
        longest_unmapped = 0.0
        while run.poll() is None:
            state = window_state(display)
            now = time.monotonic() - started
            if state is not None and made is None:
                made = now
            if state == "IsViewable":
                if shown is None:
                    shown = now
                unmapped_since = None
            elif state is not None:
                if unmapped_since is None:
                    unmapped_since = now
                longest_unmapped = max(longest_unmapped, now - unmapped_since)
            else:
                unmapped_since = None
            if time.monotonic() - started > 600:
                run.kill()
            time.sleep(0.1)
        seconds = time.monotonic() - started
        text = open(typescript, "rb").read().decode("utf-8", errors="replace")
        bar = re.search(r"\r[^\r\n]* \[[#-]+\] ", text) is not None
        warning = "Progress window not shown" in text
        return dict(status=run.returncode, seconds=seconds, made=made, shown=shown,
                    unmapped=longest_unmapped, bar=bar, warning=warning)
    finally:
        for process in (manager, server):
            process.terminate()
            process.wait()


def seen(result):
    """What the user saw."""
    window = result["shown"] is not None and result["shown"] - (result["made"] or 0) <= 5.0
    if window and not result["bar"]:
        return "window"
    if result["bar"]:
        return "window and bar" if window else "bar"
    return "nothing"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--part", default=MOTOR)
    parser.add_argument("--copies", type=int, default=1)
    parser.add_argument("--work")
    parser.add_argument("programs", nargs="+")
    options = parser.parse_args()
    for tool in ("Xvfb", "openbox", "xwininfo", "script"):
        if shutil.which(tool) is None:
            sys.exit("shown-window-runs: %s is missing" % tool)
    programs = [os.path.realpath(p) for p in options.programs]
    for program in programs:
        if not os.access(program, os.X_OK):
            sys.exit("shown-window-runs: %s is not built" % program)
    work = options.work or tempfile.mkdtemp()
    os.makedirs(work, mode=0o700, exist_ok=True)
    part = os.path.join(work, "part.stl")
    moved_part(options.part, options.copies, part)
    sound = True
    for index, program in enumerate(programs):
        print("%s (load %s)" % (program, helpers.load_average()), flush=True)
        kinds = collections.Counter()
        sound = True
        for run in range(options.runs):
            folder = os.path.join(work, "%d-%d" % (index, run))
            os.makedirs(folder, mode=0o700)
            result = run_once(program, folder, part)
            kind = seen(result)
            kinds[kind] += 1
            sound = sound and kind in ("window", "bar") and result["status"] == 0
            stamp = lambda t: "-" if t is None else "%.1f s" % t
            print("  run %d: exit %s after %.1f s; window made %s, shown %s, unmapped up to %.1f s; bar %s%s: %s"
                  % (run + 1, result["status"], result["seconds"], stamp(result["made"]), stamp(result["shown"]),
                     result["unmapped"], "drawn" if result["bar"] else "none",
                     ", warned" if result["warning"] else "", kind), flush=True)
            shutil.rmtree(folder, ignore_errors=True)
        print("  seen: " + ", ".join("%s %d" % (k, kinds[k]) for k in ("window", "bar", "window and bar", "nothing")
                                     if kinds[k]) + " of %d" % options.runs)
        print("  load after %s" % helpers.load_average(), flush=True)
    if not options.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if sound else 1


if __name__ == "__main__":
    sys.exit(main())
