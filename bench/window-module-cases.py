#!/usr/bin/env python3
"""Runs with "-p" whose progress window module gives no window.

    bench/window-module-cases.py VorpexCMD StandInWindow.so [VorpexCMD StandInWindow.so ...]

Each program is copied, alone, into a new folder with the stand-in module of
cmd_tests (cmd/tests/preload/StandInWindow.cpp, built as
libvorpex_stand_in_window.so in a dev build) beside it as
VorpexProgressWindow.so, and runs samples/default.vorpex_par on
samples/mushroom.stl into supports.stl with "-p" and a display named, once
for each thing the module's VorpexWindowOpens does (VORPEX_TEST_WINDOW_OPENS:
returns false, raises a C++ exception, ends by SIGSEGV, SIGBUS, SIGFPE,
SIGILL or an abort, ends with status 0 or 1 without an answer, never
returns), with standard error on a terminal and not.

Judgement: the run ends as without a display (exit 0, supports.stl written,
never by a signal), with the bar on a terminal, and says why no window is
shown ("Progress window not shown: ..."); a module that ends the asking
process with an exit status and no answer is taken for Qt's end on a
display with no server, which goes unsaid.

Prints one line per case (what the module does, the terminal, the exit
status, the warning's text or "-", whether the bar came), then per program
the counts: cases, crashed runs, runs that failed, warnings missing, bars
missing on a terminal, and runs that showed neither window, bar nor warning.
Exit status: 0 when the last program's cases went with the judgement.
"""

import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLES = os.path.join(ROOT, "samples")
TIMEOUT = 120.0
DOES = ["false", "throw", "segv", "bus", "fpe", "ill", "abort", "exit0", "exit1", "hang"]
UNSAID = {"exit0", "exit1"}
WARNING = "VorpexCMD: warning: Progress window not shown: "


def run(program, does, terminal, base):
    work = os.path.join(base, "work-%s-%d" % (does, terminal))
    temporary = os.path.join(work, "..", "tmp-%s-%d" % (does, terminal))
    os.makedirs(work)
    os.makedirs(temporary)
    for name in ("default.vorpex_par", "mushroom.stl"):
        shutil.copy(os.path.join(SAMPLES, name), os.path.join(work, name))
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "WAYLAND_DISPLAY")}
    env.update({"DISPLAY": ":0", "QT_QPA_PLATFORM": "offscreen", "TMPDIR": temporary,
                "HOME": work, "XDG_CONFIG_HOME": work, "XDG_DATA_HOME": work,
                "VORPEX_TEST_WINDOW_OPENS": does,
                # A sanitizer's own handler would end a crash with an exit status.
                "ASAN_OPTIONS": "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0"})
    args = [program, "default.vorpex_par", "mushroom.stl", "supports.stl", "-p"]
    if terminal:
        master, slave = pty.openpty()
        process = subprocess.Popen(args, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=slave)
        os.close(slave)
        chunks = []
        end = time.monotonic() + TIMEOUT
        while time.monotonic() < end:
            ready, _, _ = select.select([master], [], [], 1.0)
            if ready:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    data = b""
                if not data:
                    break
                chunks.append(data)
            elif process.poll() is not None:
                break
        os.close(master)
        status = process.wait(TIMEOUT)
        err = b"".join(chunks).decode("utf-8", "replace")
    else:
        done = subprocess.run(args, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=TIMEOUT)
        status, err = done.returncode, done.stderr.decode("utf-8", "replace")
    written = os.path.exists(os.path.join(work, "supports.stl"))
    return status, err, written


def main():
    if len(sys.argv) < 3 or len(sys.argv) % 2 == 0:
        sys.exit(__doc__)
    status = 0
    for index in range(1, len(sys.argv), 2):
        program, module = os.path.abspath(sys.argv[index]), os.path.abspath(sys.argv[index + 1])
        base = tempfile.mkdtemp(prefix="wmod-")
        copy = os.path.join(base, "VorpexCMD")
        shutil.copy(program, copy)
        shutil.copy(module, os.path.join(base, "VorpexProgressWindow.so"))
        counts = dict.fromkeys(("cases", "crashed", "failed", "warning missing", "bar missing", "neither"), 0)
        print("== %s with %s" % (program, module))
        for does in DOES:
            for terminal in (True, False):
                code, err, written = run(copy, does, terminal, base)
                warning = next((line[len(WARNING):].strip() for line in err.splitlines() if line.startswith(WARNING)),
                               None)
                bar = "\rPreparing input [" in err
                counts["cases"] += 1
                counts["crashed"] += code < 0
                counts["failed"] += code != 0 or not written
                counts["warning missing"] += warning is None and does not in UNSAID
                counts["bar missing"] += terminal and not bar
                counts["neither"] += warning is None and not bar and does not in UNSAID
                shown = warning.replace(base, "<folder>") if warning else "-"
                print("  %-6s %-11s exit %-4d bar %-3s %s" % (does, "terminal" if terminal else "no-terminal", code,
                                                              "yes" if bar else "no", shown))
        shutil.rmtree(base, ignore_errors=True)
        for key, value in counts.items():
            print("  %-16s %d" % (key, value))
        status = 0 if sum(v for k, v in counts.items() if k != "cases") == 0 else 1
    return status


if __name__ == "__main__":
    sys.exit(main())
