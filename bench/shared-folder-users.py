#!/usr/bin/env python3
"""Runs of two users on one set of destinations in a group folder.

    bench/shared-folder-users.py [--rounds N] [--case CASE] [--earlier VorpexCMD]
                                 VorpexCMD HeldRenames.so [VorpexCMD HeldRenames.so ...]

Needs root: it runs the programs as two users made by number (no account
is made), A and B, B a member of A's group, in a folder of that group
(mode 2775, umask 002) inside a new private temporary folder, which it removes at the
end. Each program goes with the preloaded library of cmd_tests that holds a
run inside its renames (cmd/tests/preload/HeldRenames.cpp, built as
libvorpex_held_renames.so in a dev build), from the same build.

Cases (default: all seven), each N rounds (default 10), each round in a
folder of its own holding "previous" out.stl and out.cli:
  two-users     A runs samples/default.vorpex_par on samples/mushroom.stl
                into out.stl out.cli, held once out.stl is in place; B runs
                the same destinations with the sample moved 20 mm in x
                meanwhile; A is let go once B waits or has ended.
  killed-holder A's run is held in the same way and killed (SIGKILL); then
                two runs of B in that folder, the first held as above
                (its own sample) and the second with the moved one.
  earlier-locks two runs of B as in killed-holder, in a folder where
                empty 0600 lock files of A's, ".out.stl~vxl" and
                ".out.cli~vxl", lie (left by an earlier version's run).
  earlier-holds a run of an earlier version, which locked ".<name>~vxl"
                beside each destination instead of the folder, is inside
                its renames (out.stl in place, out.cli not yet) as B's run
                comes; it is let go once B's run waits or has ended.
                Played by B.
  earlier-comes B's run is held once out.stl is in place as a run of an
                earlier version comes; B's run is let go once the earlier
                run waits or has ended. Played by B.
  earlier-holds-other-user, earlier-comes-other-user
                the same with the earlier run played by A.

The run of an earlier version is, by default, the bench itself taking
those lock files as that version took them (each opened for reading, made
0600 where missing, under the group's umask, exclusive flock, in the order
of their names, waiting for each; removed as it lets go) and renaming the
sample's outputs into place; with --earlier, that program (a build of an
earlier version) with the same preloaded library.

A round ends "whole" when out.stl and out.cli are one run's outputs (the
same bytes as that run's sample gives run alone), "mixed" otherwise. Prints
one line per round (the second run waited or not, the exit statuses, whose
files the destinations hold, the hidden files left in the folder), then per
program and case the counts.

Two programs compare a build with one before a change, e.g.
    sudo bench/shared-folder-users.py \\
        /work/before/build/release/bin/VorpexCMD /work/before/build/dev/cmd/libvorpex_held_renames.so \\
        build/release/bin/VorpexCMD build/dev/cmd/libvorpex_held_renames.so
Exit status: 0 when every round of the last program ended whole.
"""

import argparse
import collections
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PREVIOUS = b"previous"
TIMEOUT = 300.0
EARLIER_CASES = ("earlier-holds", "earlier-comes", "earlier-holds-other-user", "earlier-comes-other-user")

# A run of an earlier version as far as its locks go, run as a user of the
# round: takes the lock files of the destinations given, as that version
# took them, writing "W" the first time it finds one held and "L" once it
# holds them all; renames the files given (source, target) into place, the
# first at once, the others once it reads a line (with "hold") or at once;
# lets go, writing "D".
EARLIER_RUN = r"""
import fcntl, os, sys, time
folder, hold = sys.argv[1], sys.argv[2] == "hold"
moves = [tuple(pair.split(":", 1)) for pair in sys.argv[3:]]
held = []
told = False
for name in sorted("." + target + "~vxl" for _, target in moves):
    path = os.path.join(folder, name)
    pause = 0.001
    while True:
        fd = os.open(path, os.O_RDONLY | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK, 0o600)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(fd)
            if not told:
                print("W", flush=True)
                told = True
            time.sleep(pause)
            pause = min(pause * 2, 0.05)
            continue
        mine = os.fstat(fd)
        try:
            there = os.lstat(path)
        except FileNotFoundError:
            there = None
        if there is not None and (there.st_dev, there.st_ino) == (mine.st_dev, mine.st_ino):
            held.append((path, fd))
            break
        os.close(fd)
print("L", flush=True)
for index, (source, target) in enumerate(moves):
    if index == 1 and hold:
        sys.stdin.readline()
    os.rename(source, os.path.join(folder, target))
for path, fd in held:
    try:
        there, mine = os.lstat(path), os.fstat(fd)
        if (there.st_dev, there.st_ino) == (mine.st_dev, mine.st_ino) and there.st_size == 0:
            os.unlink(path)
    except FileNotFoundError:
        pass
    os.close(fd)
print("D", flush=True)
"""


def moved_stl(data, dx):
    """A binary STL with every vertex moved by dx mm in x."""
    count = struct.unpack_from("<I", data, 80)[0]
    out = bytearray(data)
    for i in range(count):
        base = 84 + 50 * i + 12
        for v in range(3):
            at = base + 12 * v
            (x,) = struct.unpack_from("<f", out, at)
            struct.pack_into("<f", out, at, x + dx)
    return bytes(out)


class Fifo:
    """A FIFO held open at both ends, open to every user."""

    def __init__(self, path):
        self.path = path
        os.mkfifo(path, 0o600)
        os.chmod(path, 0o666)
        self.fd = os.open(path, os.O_RDWR | os.O_NONBLOCK)

    def put(self, byte):
        os.write(self.fd, byte)

    def next(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        return os.read(self.fd, 1) if ready else b""

    def drain(self):
        try:
            while os.read(self.fd, 4096):
                pass
        except BlockingIOError:
            pass


class Bench:
    def __init__(self, program, preload, base, users, earlier=None):
        self.base = base
        self.users = users
        self.bin = tempfile.mkdtemp(dir=base, prefix="bin-")
        os.chmod(self.bin, 0o755)
        self.program = os.path.join(self.bin, "VorpexCMD")
        self.preload = os.path.join(self.bin, "HeldRenames.so")
        shutil.copy2(program, self.program)
        shutil.copy2(preload, self.preload)
        self.earlier = None
        if earlier:
            self.earlier = os.path.join(self.bin, "VorpexCMD-earlier")
            shutil.copy2(earlier, self.earlier)
        self.inputs = os.path.join(base, "inputs")
        self.events = os.path.join(base, "events")
        self.notice = Fifo(os.path.join(self.events, "notice-%s" % os.path.basename(self.bin)))
        self.release = Fifo(os.path.join(self.events, "release-%s" % os.path.basename(self.bin)))
        self.reference = {}
        for part in ("mushroom.stl", "moved.stl"):
            self.reference[part] = self.alone(part)
        # What the earlier version writes for its sample, run alone.
        self.earlier_reference = self.alone("mushroom.stl", self.earlier) if self.earlier else None

    def home(self, user):
        folder = tempfile.mkdtemp(dir=self.base, prefix="home-")
        for sub in ("config", "data", "tmp", "home"):
            os.mkdir(os.path.join(folder, sub))
        for path in [folder] + [os.path.join(folder, s) for s in os.listdir(folder)]:
            os.chown(path, user, user)
        return folder

    def start(self, user, folder, part, hold=False, program=None):
        home = self.home(user)
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": os.path.join(home, "home"),
            "TMPDIR": os.path.join(home, "tmp"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "LD_PRELOAD": self.preload,
            "ASAN_OPTIONS": "verify_asan_link_order=0",
            "VORPEX_TEST_NOTICE": self.notice.path,
        }
        if hold:
            env["VORPEX_TEST_HOLD_AFTER"] = "out.stl"
            env["VORPEX_TEST_RELEASE"] = self.release.path
        command = self.as_user(user) + [
            program or self.program, os.path.join(self.inputs, "default.vorpex_par"),
            os.path.join(self.inputs, part), "out.stl", "out.cli"]
        # A group's umask: the files one user makes the other may write.
        return subprocess.Popen(command, cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                umask=0o002)

    def as_user(self, user):
        return ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--groups=%d" % self.users[2]]

    def folder(self, tag):
        folder = tempfile.mkdtemp(dir=self.base, prefix=tag + "-")
        for name in ("out.stl", "out.cli"):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(PREVIOUS)
            os.chown(os.path.join(folder, name), self.users[0], self.users[2])
            os.chmod(os.path.join(folder, name), 0o664)
        os.chown(folder, self.users[0], self.users[2])
        os.chmod(folder, 0o2775)
        return folder

    def alone(self, part, program=None):
        """What the run of `part` writes run alone, by A."""
        folder = self.folder("alone")
        run = self.start(self.users[0], folder, part, program=program)
        _, err = run.communicate(timeout=TIMEOUT)
        if run.returncode != 0:
            sys.exit("a run of %s alone failed (%d): %s" % (part, run.returncode, err.decode(errors="replace")))
        return tuple(open(os.path.join(folder, n), "rb").read() for n in ("out.stl", "out.cli"))

    def whose(self, folder, first_part, second_part, first_reference=None):
        got = tuple(open(os.path.join(folder, n), "rb").read() for n in ("out.stl", "out.cli"))
        first_reference = first_reference or self.reference[first_part]
        names = []
        for content, index in zip(got, (0, 1)):
            if content == self.reference[second_part][index]:
                names.append("second's")
            elif content == first_reference[index]:
                names.append("first's")
            elif content == PREVIOUS:
                names.append("previous")
            else:
                names.append("neither's")
        whole = names[0] == names[1] and names[0] in ("first's", "second's")
        return whole, "out.stl %s, out.cli %s" % tuple(names)

    def held_pair(self, folder, first_user, second_user):
        """The first run held in its renames, the second run meanwhile; the outcome."""
        self.notice.drain()
        self.release.drain()
        first = self.start(first_user, folder, "mushroom.stl", hold=True)
        if self.notice.next(TIMEOUT) != b"H":
            first.kill()
            sys.exit("the first run was never held: " + first.stderr.read().decode(errors="replace"))
        second = self.start(second_user, folder, "moved.stl")
        waited = None
        end = time.monotonic() + TIMEOUT
        while waited is None and time.monotonic() < end:
            event = self.notice.next(0.05)
            if event == b"B":
                waited = True
            elif second.poll() is not None:
                waited = False
        self.release.put(b"G")
        first.wait(TIMEOUT)
        second.wait(TIMEOUT)
        whole, text = self.whose(folder, "mushroom.stl", "moved.stl")
        return whole, "second %s, exits %d %d, %s" % ("waited" if waited else "did not wait", first.returncode,
                                                     second.returncode, text)

    def earlier_run(self, user, folder, hold):
        """The bench's run of an earlier version as `user`, its sample's outputs staged beside the folder."""
        stage = tempfile.mkdtemp(dir=folder, prefix=".stage-")
        moves = []
        for name, content in zip(("out.stl", "out.cli"), self.reference["mushroom.stl"]):
            with open(os.path.join(stage, name), "wb") as f:
                f.write(content)
            moves.append("%s:%s" % (os.path.join(stage, name), name))
        for path in [stage] + [os.path.join(stage, n) for n in os.listdir(stage)]:
            os.chown(path, user, self.users[2])
            # As the group's umask (002) makes them: files the group may write.
            os.chmod(path, 0o775 if os.path.isdir(path) else 0o664)
        command = self.as_user(user) + [sys.executable, "-c", EARLIER_RUN, folder, "hold" if hold else "go"] + moves
        run = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               umask=0o002)
        return run, stage

    @staticmethod
    def next_line(run, timeout):
        ready, _, _ = select.select([run.stdout], [], [], timeout)
        return run.stdout.readline().strip().decode() if ready else ""

    def earlier_pair(self, folder, case):
        """A run of an earlier version and B's run of this one on one set; the outcome."""
        a, b, group = self.users
        earlier_user = a if case.endswith("other-user") else b
        holds = case.startswith("earlier-holds")
        self.notice.drain()
        self.release.drain()
        stage = None
        waited = None
        end = time.monotonic() + TIMEOUT
        if self.earlier:
            # The earlier program, held inside its renames or coming while B's run is.
            first = self.start(earlier_user if holds else b, folder, "mushroom.stl" if holds else "moved.stl",
                               hold=True, program=self.earlier if holds else None)
            if self.notice.next(TIMEOUT) != b"H":
                first.kill()
                sys.exit("the first run was never held: " + first.stderr.read().decode(errors="replace"))
            second = (self.start(b, folder, "moved.stl") if holds
                      else self.start(earlier_user, folder, "mushroom.stl", program=self.earlier))
            while waited is None and time.monotonic() < end:
                event = self.notice.next(0.05)
                if event == b"B":
                    waited = True
                elif second.poll() is not None:
                    waited = False
            self.release.put(b"G")
            first.wait(TIMEOUT)
            second.wait(TIMEOUT)
            earlier, this = (first, second) if holds else (second, first)
            exits = (earlier.returncode, this.returncode)
            reference = self.earlier_reference
        elif holds:
            earlier, stage = self.earlier_run(earlier_user, folder, hold=True)
            if self.next_line(earlier, TIMEOUT) != "L":
                earlier.kill()
                sys.exit("the earlier run never took its locks: " + earlier.stderr.read().decode(errors="replace"))
            this = self.start(b, folder, "moved.stl")
            while waited is None and time.monotonic() < end:
                event = self.notice.next(0.05)
                if event == b"B":
                    waited = True
                elif this.poll() is not None:
                    waited = False
            earlier.stdin.write(b"go\n")
            earlier.stdin.flush()
            earlier.wait(TIMEOUT)
            this.wait(TIMEOUT)
            exits = (earlier.returncode, this.returncode)
            reference = None
        else:
            this = self.start(b, folder, "moved.stl", hold=True)
            if self.notice.next(TIMEOUT) != b"H":
                this.kill()
                sys.exit("B's run was never held: " + this.stderr.read().decode(errors="replace"))
            earlier, stage = self.earlier_run(earlier_user, folder, hold=False)
            line = self.next_line(earlier, TIMEOUT)
            waited = line == "W"
            # One that did not wait goes in place before B's run is let go.
            while line not in ("W", "D", ""):
                line = self.next_line(earlier, TIMEOUT)
            self.release.put(b"G")
            earlier.wait(TIMEOUT)
            this.wait(TIMEOUT)
            exits = (earlier.returncode, this.returncode)
            reference = None
        if stage:
            shutil.rmtree(stage, ignore_errors=True)
        # The earlier run's set is "first's", B's "second's".
        whole, text = self.whose(folder, "mushroom.stl", "moved.stl", reference)
        return whole, "%s %s, exits earlier %d this %d, %s" % (
            "this version's run" if holds else "the earlier run", "waited" if waited else "did not wait",
            exits[0], exits[1], text)

    def killed_holder(self, folder):
        self.notice.drain()
        self.release.drain()
        killed = self.start(self.users[0], folder, "mushroom.stl", hold=True)
        if self.notice.next(TIMEOUT) != b"H":
            killed.kill()
            sys.exit("A's run was never held: " + killed.stderr.read().decode(errors="replace"))
        killed.send_signal(signal.SIGKILL)
        killed.wait(TIMEOUT)

    def round(self, case, index):
        folder = self.folder("%s-%d" % (case, index))
        a, b, group = self.users
        if case == "two-users":
            whole, text = self.held_pair(folder, a, b)
        elif case in EARLIER_CASES:
            whole, text = self.earlier_pair(folder, case)
        else:
            if case == "killed-holder":
                self.killed_holder(folder)
            else:
                for name in (".out.stl~vxl", ".out.cli~vxl"):
                    path = os.path.join(folder, name)
                    open(path, "wb").close()
                    os.chown(path, a, group)
                    os.chmod(path, 0o600)
            left_before = sorted(n for n in os.listdir(folder) if n.startswith("."))
            whole, text = self.held_pair(folder, b, b)
            text = "hidden before B's runs %s; %s" % (left_before, text)
        left = sorted(n for n in os.listdir(folder) if n.startswith("."))
        shutil.rmtree(folder, ignore_errors=True)
        return whole, "%s; hidden files left %s" % (text, left)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--case", choices=("two-users", "killed-holder", "earlier-locks") + EARLIER_CASES,
                        action="append")
    parser.add_argument("--earlier", help="an earlier version's VorpexCMD to play the earlier runs")
    parser.add_argument("pairs", nargs="+", help="VorpexCMD HeldRenames.so, one pair per build")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("needs root to run the programs as two users")
    if len(args.pairs) % 2 != 0:
        sys.exit("give each program with its preloaded library")
    cases = args.case or ["two-users", "killed-holder", "earlier-locks"] + list(EARLIER_CASES)
    a = 62000 + 2 * (os.getpid() % 1000)
    users = (a, a + 1, a)
    base = tempfile.mkdtemp(prefix="vorpex-shared-folder-", dir="/tmp")
    os.chmod(base, 0o711)
    summary = []
    try:
        inputs = os.path.join(base, "inputs")
        os.mkdir(inputs, 0o755)
        shutil.copy(os.path.join(ROOT, "samples", "default.vorpex_par"), inputs)
        sample = open(os.path.join(ROOT, "samples", "mushroom.stl"), "rb").read()
        with open(os.path.join(inputs, "mushroom.stl"), "wb") as f:
            f.write(sample)
        with open(os.path.join(inputs, "moved.stl"), "wb") as f:
            f.write(moved_stl(sample, 20.0))
        for name in os.listdir(inputs):
            os.chmod(os.path.join(inputs, name), 0o644)
        os.mkdir(os.path.join(base, "events"), 0o711)
        all_whole = False
        for program, preload in zip(args.pairs[0::2], args.pairs[1::2]):
            bench = Bench(program, preload, base, users, args.earlier)
            all_whole = True
            for case in cases:
                counts = collections.Counter()
                for index in range(args.rounds):
                    whole, text = bench.round(case, index)
                    counts["whole" if whole else "mixed"] += 1
                    print("%s %s round %d: %s, %s" % (program, case, index + 1, "whole" if whole else "MIXED", text),
                          flush=True)
                summary.append("%s %s: %d of %d whole, %d mixed" % (program, case, counts["whole"], args.rounds,
                                                                   counts["mixed"]))
                all_whole = all_whole and counts["mixed"] == 0
    finally:
        shutil.rmtree(base, ignore_errors=True)
    print()
    for line in summary:
        print(line)
    return 0 if all_whole else 1


if __name__ == "__main__":
    sys.exit(main())
