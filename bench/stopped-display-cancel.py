#!/usr/bin/env python3
"""A cancel of a VorpexCMD run whose progress window's display stopped answering.

    bench/stopped-display-cancel.py [--runs N] [--delay S] [--resume S] [--silent] [--work DIR] VorpexCMD...

For every program, N runs (default 10) of a 20 mm cube 3 m above the
platform (a run of minutes) with -p, each on an Xvfb of its own. Once
xwininfo lists the "Vorpex Progress" window (within 60 s), the server is
stopped (SIGSTOP), and --delay seconds later (default 1.5: the window's
next refresh has met the stopped server by then) the run gets SIGTERM.
A run still going --resume seconds after the signal (default 10) gets its
server back (SIGCONT), its time still counted from the signal; one still
going 60 s after the signal is killed.

Prints one line per run: the seconds from the signal to the run's end, its
exit status (5: cancelled), whether the server had to be resumed, and any
file the run left beside its inputs and run log; then per program the
least, median and greatest seconds, with the machine's load before and
after. Each run has a settings store, user data folder and temporary folder
of its own in the work folder (default: a new private temporary folder).

With --silent the display is one that takes the connection and never
answers (a hung forwarded display): a TCP listener at 127.0.0.1 on a port
of its own (DISPLAY=127.0.0.1:N), which never writes. The run gets SIGTERM
--delay seconds after its start, or once it has connected to the display
if that comes later (within 60 s), while it asks that display whether a
window opens (5 s at most); each line tells whether the display had been
asked by then.

Two programs compare a build with one before a change, e.g.
    bench/stopped-display-cancel.py /tmp/before/build/dev/bin/VorpexCMD build/dev/bin/VorpexCMD
Exit status: 0 when every run of the last program ended with 5 before its
server was resumed and left nothing behind.
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

PARAMETERS = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<vyr:ProjectFile xmlns:vyr="urn:veltrane">'
    "<VorpexParameterFile><Version><ParameterFileVersion>16 </ParameterFileVersion></Version>"
    "<Machine><BuildEnvelope><RectangularBuildEnvelope><MaxX>2100</MaxX><MaxY>710</MaxY>"
    "<MaxZ>4000</MaxZ></RectangularBuildEnvelope></BuildEnvelope></Machine>"
    "</VorpexParameterFile></vyr:ProjectFile>\n")


def cube_stl(size, x0, y0, z0):
    corners = [(x0 + size * (i & 1), y0 + size * ((i >> 1) & 1), z0 + size * ((i >> 2) & 1)) for i in range(8)]
    faces = [(0, 2, 1), (1, 2, 3), (4, 5, 6), (5, 7, 6), (0, 1, 4), (1, 5, 4),
             (2, 6, 3), (3, 6, 7), (0, 4, 2), (2, 4, 6), (1, 3, 5), (3, 7, 5)]
    lines = ["solid cube"]
    for face in faces:
        lines += [" facet normal 0 0 0", "  outer loop"]
        lines += ["   vertex %g %g %g" % corners[corner] for corner in face]
        lines += ["  endloop", " endfacet"]
    return "\n".join(lines + ["endsolid cube", ""])


def free_display():
    for number in range(300, 400):
        if not os.path.exists("/tmp/.X11-unix/X%d" % number) and not os.path.exists("/tmp/.X%d-lock" % number):
            return number
    sys.exit("stopped-display-cancel: no free display number")


def answers(display, tree=False):
    arguments = ["xwininfo", "-root"] + (["-tree"] if tree else [])
    result = subprocess.run(arguments, env=dict(os.environ, DISPLAY=display), capture_output=True, text=True)
    return result.returncode == 0 and (not tree or '"Vorpex Progress"' in result.stdout)


def load_average():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def run_folders(folder):
    """The run's private folders under `folder`; its work folder."""
    for name in ("work", "config", "data", "tmp", "home"):
        os.makedirs(os.path.join(folder, name), mode=0o700)
    return os.path.join(folder, "work")


def cube_run(folder):
    """The run's folders, and in its work folder the cube 3 m up with its
    parameters; (work folder, arguments but -p)."""
    work = run_folders(folder)
    with open(os.path.join(work, "part.vorpex_par"), "w") as f:
        f.write(PARAMETERS)
    with open(os.path.join(work, "part.stl"), "w") as f:
        f.write(cube_stl(20, 50, 50, 3000))
    return work, ["part.vorpex_par", "part.stl", "supports.stl", "-l:run.xml"]


def run_environment(folder, display):
    """The environment of a run on `display` with the private folders under `folder`."""
    environment = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    environment.update(DISPLAY=display, HOME=os.path.join(folder, "home"),
                       XDG_CONFIG_HOME=os.path.join(folder, "config"),
                       XDG_DATA_HOME=os.path.join(folder, "data"), TMPDIR=os.path.join(folder, "tmp"))
    return environment


def print_times(times, label="", what=""):
    """The least, median and greatest of `times` (seconds `what`), and the load after them."""
    times = sorted(times)
    if times:
        print("  %sleast %.2f, median %.2f, greatest %.2f s%s over %d runs"
              % (label, times[0], times[len(times) // 2], times[-1], what, len(times)))
    print("  load after %s" % load_average(), flush=True)


def run_once(program, folder, delay, resume):
    """(seconds or None, exit status, resumed, files left)"""
    work, arguments = cube_run(folder)
    display = ":%d" % free_display()
    server = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while not answers(display) and time.monotonic() < deadline:
            time.sleep(0.1)
        run = subprocess.Popen([program] + arguments + ["-p"], cwd=work, env=run_environment(folder, display),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while run.poll() is None and not answers(display, tree=True):
            if time.monotonic() > deadline:
                run.kill()
                run.wait()
                return None, "no window", False, []
            time.sleep(0.1)
        if run.poll() is not None:
            return None, run.returncode, False, []
        server.send_signal(signal.SIGSTOP)
        time.sleep(delay)
        signalled = time.monotonic()
        run.send_signal(signal.SIGTERM)
        resumed = False
        while run.poll() is None:
            waited = time.monotonic() - signalled
            if not resumed and waited >= resume:
                server.send_signal(signal.SIGCONT)
                resumed = True
            if waited >= 60:
                run.kill()
                run.wait()
                break
            time.sleep(0.005)
        seconds = time.monotonic() - signalled
        left = sorted(set(os.listdir(work)) - {"part.vorpex_par", "part.stl", "run.xml"})
        return seconds, run.returncode, resumed, left
    finally:
        server.send_signal(signal.SIGCONT)
        server.terminate()
        server.wait()


def silent_display():
    """A listening socket on 127.0.0.1 at an X display's port, and the display's name."""
    for number in range(900, 1000):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            listener.bind(("127.0.0.1", 6000 + number))
        except OSError:
            listener.close()
            continue
        listener.listen(16)
        listener.setblocking(False)
        return listener, "127.0.0.1:%d" % number
    sys.exit("stopped-display-cancel: no free display port")


def run_silent(program, folder, delay, resume):
    """(seconds or None, exit status, asked, files left) of a run on a display that never answers"""
    work, arguments = cube_run(folder)
    listener, display = silent_display()
    taken = []
    try:
        started = time.monotonic()
        run = subprocess.Popen([program] + arguments + ["-p"], cwd=work, env=run_environment(folder, display),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while run.poll() is None and (time.monotonic() < started + delay or
                                      (not taken and time.monotonic() < started + 60)):
            try:
                taken.append(listener.accept()[0])
            except BlockingIOError:
                time.sleep(0.005)
        if run.poll() is not None:
            return None, run.returncode, bool(taken), []
        signalled = time.monotonic()
        run.send_signal(signal.SIGTERM)
        while run.poll() is None:
            if time.monotonic() - signalled >= 60:
                run.kill()
                run.wait()
                break
            time.sleep(0.005)
        seconds = time.monotonic() - signalled
        left = sorted(set(os.listdir(work)) - {"part.vorpex_par", "part.stl", "run.xml"})
        return seconds, run.returncode, bool(taken), left
    finally:
        for connection in taken:
            connection.close()
        listener.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--delay", type=float, default=1.5)
    parser.add_argument("--resume", type=float, default=10)
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--work")
    parser.add_argument("programs", nargs="+")
    options = parser.parse_args()
    for tool in ("Xvfb", "xwininfo") if not options.silent else ():
        if shutil.which(tool) is None:
            sys.exit("stopped-display-cancel: %s is missing" % tool)
    programs = [os.path.realpath(p) for p in options.programs]
    for program in programs:
        if not os.access(program, os.X_OK):
            sys.exit("stopped-display-cancel: %s is not built" % program)
    work = options.work or tempfile.mkdtemp()
    os.makedirs(work, mode=0o700, exist_ok=True)
    sound = True
    for index, program in enumerate(programs):
        print("%s (load %s)" % (program, load_average()), flush=True)
        times = []
        sound = True
        for run in range(options.runs):
            folder = os.path.join(work, "%d-%d" % (index, run))
            if options.silent:
                seconds, status, asked, left = run_silent(program, folder, options.delay, options.resume)
            else:
                seconds, status, resumed, left = run_once(program, folder, options.delay, options.resume)
            shutil.rmtree(folder, ignore_errors=True)
            if seconds is None:
                print("  run %d: no figure (%s)" % (run + 1, status), flush=True)
                sound = False
                continue
            times.append(seconds)
            if options.silent:
                print("  run %d: %.2f s after SIGTERM, exit %s, display asked: %s%s"
                      % (run + 1, seconds, status, "yes" if asked else "no",
                         ", left: " + " ".join(left) if left else ""), flush=True)
                sound = sound and status == 5 and not left
                continue
            print("  run %d: %.2f s after SIGTERM, exit %s, server resumed: %s%s"
                  % (run + 1, seconds, status, "yes" if resumed else "no",
                     ", left: " + " ".join(left) if left else ""), flush=True)
            sound = sound and status == 5 and not resumed and not left
        print_times(times)
    if not options.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if sound else 1


if __name__ == "__main__":
    sys.exit(main())
