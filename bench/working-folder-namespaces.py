#!/usr/bin/env python3
"""A run's working folder judged by a later run across namespaces.

    bench/working-folder-namespaces.py [--places P,P,...] [--jobs N]
        [--earlier VorpexCMD] VorpexCMD HeldWorkingFile.so [VorpexCMD HeldWorkingFile.so ...]

Needs root (or unprivileged user namespaces, where the rows that map the
user to root are left out). Each program goes with the preloaded library of
cmd_tests that holds a run once it has made its first file in its working
folder (cmd/tests/preload/HeldWorkingFile.cpp, built as
libvorpex_held_working_file.so in a dev build), from any build.

Places (default: all), where a run runs, each through unshare and a shell
that binds the temporary folder where asked:
  here        this process's namespaces
  boot+       a time namespace whose boot-time clock is 100000 s on
  boot-       one whose boot-time clock is 60 s back
  mono+       one whose monotonic clock is 100000 s on
  pid         a process-id namespace of its own with its own /proc
  pid-outer   the same with the enclosing namespace's /proc
  user        a user namespace where the user is root
  mount       a mount namespace reaching the temporary folder through a
              bind mount of its own (another path)
  user+boot, pid+boot, user+pid+mount, all (user, boot+, pid, mount)

For each program and each ordered pair of places (owner, judge), two cases,
each in a sandbox of its own (working, temporary, settings and home
folders): "live", the owner's run of samples/default.vorpex_par on
samples/mushroom.stl held in its working folder while the judge's run of
the same sample runs to its end, then let go; "killed", the owner's run
killed (SIGKILL) there before the judge runs. Before the judge runs, the
temporary root also gets folders named as earlier versions named theirs,
for a process that lives (this script, or a process held in a time
namespace shifted 100000 s on) and for one that has ended, in this boot and
process-id namespace: versions before the last ("VorpexCMD_<pid>_<local
start>"), the last ("..._<local start>_pidns<ns>_boot<id>") and the one
before this, which names them as this one does but holds no lock
("..._start<ticks>_pidns<ns>_boot<id>", the ticks as the process reads
its own). With --earlier, a third case, "earlier-live": the owner is a run
of that program (a build of an earlier version) held as above, the judge a
run of the program under test.

Judgement: the folder of a live run stays and the run ends well (exit 0,
nothing on stderr); the folder of an ended run goes when the judge can tell
it has ended (its name says this boot and the judge's process-id
namespace, and the judge's /proc is that namespace's; an earlier version's
name without the place never goes), and stays otherwise.

Prints one line per case that went against the judgement, then per program
and kind of case the counts: cases, folders judged, and the faults by kind:
  live-removed        a live run's folder was removed
  live-failed         a live run failed (its folder gone under it)
  ended-kept          a folder of an ended run that the judge could tell stayed
  ended-removed       a folder of an ended run that the judge could not tell went
  earlier-live-removed, earlier-ended-kept, earlier-ended-removed
                      the same for the earlier versions' folders
Exit status: 0 when the last program's cases went with the judgement.
"""

import argparse
import collections
import concurrent.futures
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLES = os.path.join(ROOT, "samples")
TIMEOUT = 300.0
SHIFT = 100000

PLACES = collections.OrderedDict([
    ("here", ([], False)),
    ("boot+", (["--time", "--boottime", str(SHIFT), "--fork"], False)),
    ("boot-", (["--time", "--boottime", "-60", "--fork"], False)),
    ("mono+", (["--time", "--monotonic", str(SHIFT), "--fork"], False)),
    ("pid", (["--pid", "--fork", "--mount-proc"], False)),
    ("pid-outer", (["--pid", "--fork"], False)),
    ("user", (["--user", "--map-root-user"], False)),
    ("mount", (["--mount"], True)),
    ("user+boot", (["--user", "--map-root-user", "--time", "--boottime", str(SHIFT), "--fork"], False)),
    ("pid+boot", (["--pid", "--fork", "--mount-proc", "--time", "--boottime", str(SHIFT)], False)),
    ("user+pid+mount", (["--user", "--map-root-user", "--pid", "--fork", "--mount-proc"], True)),
    ("all", (["--user", "--map-root-user", "--time", "--boottime", str(SHIFT), "--pid", "--fork",
              "--mount-proc"], True)),
])

# Runs the program with the preload alone, after telling the judge's
# process-id namespace and binding the temporary folder where asked.
WRAPPER = ('p=$1; ns=$2; bound=$3; shift 3; readlink /proc/self/ns/pid > "$ns"; '
           'if [ -n "$bound" ]; then mount --bind "$TMPDIR" "$bound" && TMPDIR=$bound || exit 97; fi; '
           'LD_PRELOAD=$p exec "$@"')


def unshare_options(place):
    options, binds = PLACES[place]
    options = list(options)
    if os.geteuid() != 0 and "--user" not in options and (options or binds):
        options = ["--user", "--map-current-user"] + options
    if binds and "--mount" not in options and "--mount-proc" not in options:
        options.append("--mount")
    return options, binds


def usable(place):
    options, _ = unshare_options(place)
    if os.geteuid() != 0 and "--map-root-user" in options:
        return False
    if not options:
        return True
    return subprocess.run(["unshare"] + options + ["--", "true"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def sees_own_proc(place):
    options, _ = unshare_options(place)
    return "--pid" not in options or "--mount-proc" in options


class Sandbox:
    def __init__(self, base):
        self.base = base
        for name in ("work", "tmp", "config", "home", "data", "bound", "events"):
            os.mkdir(os.path.join(base, name))
        for name in ("default.vorpex_par", "mushroom.stl"):
            shutil.copy(os.path.join(SAMPLES, name), os.path.join(base, "work", name))
        self.notice = os.path.join(base, "events", "notice")
        self.release = os.path.join(base, "events", "release")
        for fifo in (self.notice, self.release):
            os.mkfifo(fifo, 0o666)
        # Held open at both ends: neither side waits for the other to open it.
        self.notice_fd = os.open(self.notice, os.O_RDWR | os.O_NONBLOCK)
        self.release_fd = os.open(self.release, os.O_RDWR | os.O_NONBLOCK)
        self.root = os.path.join(base, "tmp", "VeltraneTempFiles-%d" % os.geteuid())

    def close(self):
        os.close(self.notice_fd)
        os.close(self.release_fd)

    def start(self, program, place, preload, output, extra, tag):
        options, binds = unshare_options(place)
        env = {k: v for k, v in os.environ.items()
               if k not in ("LD_PRELOAD", "TMPDIR", "TMP", "TEMP", "TEMPDIR", "DISPLAY", "WAYLAND_DISPLAY")}
        env.update({"TMPDIR": os.path.join(self.base, "tmp"), "HOME": os.path.join(self.base, "home"),
                    "XDG_CONFIG_HOME": os.path.join(self.base, "config"),
                    "XDG_DATA_HOME": os.path.join(self.base, "data"),
                    "ASAN_OPTIONS": "verify_asan_link_order=0"})
        env.update(extra)
        namespace = os.path.join(self.base, "events", tag + ".pidns")
        command = ["sh", "-c", WRAPPER, "sh", preload, namespace,
                   os.path.join(self.base, "bound") if binds else "", program,
                   "default.vorpex_par", "mushroom.stl", output]
        if options:
            command = ["unshare"] + options + ["--"] + command
        err = open(os.path.join(self.base, tag + ".stderr"), "wb")
        process = subprocess.Popen(command, cwd=os.path.join(self.base, "work"), env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        err.close()
        return process, namespace

    def held(self):
        ready, _, _ = select.select([self.notice_fd], [], [], TIMEOUT)
        return bool(ready) and os.read(self.notice_fd, 1) == b"H"

    def stderr(self, tag):
        with open(os.path.join(self.base, tag + ".stderr"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def folders(self):
        try:
            return sorted(n for n in os.listdir(self.root) if n.startswith("VorpexCMD_"))
        except FileNotFoundError:
            return []


def wait(process):
    try:
        return process.wait(TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.wait()


def read_text(path):
    with open(path) as f:
        return f.read().strip()


def namespace_inode(text):
    # "pid:[4026531836]"
    return text[text.index("[") + 1:text.index("]")]


def boot_id():
    with open("/proc/sys/kernel/random/boot_id") as f:
        return f.read().strip()


def own_stat_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        text = f.read()
    return int(text[text.rindex(")") + 1:].split()[19])


def local_stamp(ticks):
    with open("/proc/stat") as f:
        boot = next(int(line.split()[1]) for line in f if line.startswith("btime "))
    moment = time.localtime(boot + ticks // os.sysconf("SC_CLK_TCK"))
    return int(time.strftime("%j%H%M%S", moment))


class EarlierProcesses:
    """Processes whose ids earlier versions' folder names give: this script
    and a process held in a time namespace shifted on (alive), and a reaped
    child (ended)."""

    def __init__(self):
        self.shifted = None
        self.shifted_ticks = None
        here = os.readlink("/proc/self/ns/pid")
        self.place = "_pidns%s_boot%s" % (namespace_inode(here), boot_id())
        ended = subprocess.Popen(["true"])
        ended.wait()
        self.ended_pid = ended.pid
        if usable("boot+"):
            options, _ = unshare_options("boot+")
            # The shell reads its own start through its own clock, then waits
            # for its end as the same process.
            self.shifted = subprocess.Popen(
                ["unshare"] + options + ["--", "sh", "-c", 'read -r l < /proc/self/stat; echo "$l"; exec cat'],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            line = self.shifted.stdout.readline().decode()
            self.shifted_pid = int(line.split()[0])
            self.shifted_ticks = int(line[line.rindex(")") + 1:].split()[19])

    def close(self):
        if self.shifted:
            self.shifted.stdin.close()
            self.shifted.wait()

    def names(self):
        """(name, version, alive) for each folder to put in the root."""
        me = os.getpid()
        ticks = own_stat_ticks(me)
        rows = [
            ("VorpexCMD_%d_%d" % (me, local_stamp(ticks)), "older", True),
            ("VorpexCMD_%d_%d" % (self.ended_pid, local_stamp(ticks)), "older", False),
            ("VorpexCMD_%d_%d%s" % (me, local_stamp(ticks), self.place), "last", True),
            ("VorpexCMD_%d_%d%s" % (self.ended_pid, local_stamp(ticks), self.place), "last", False),
            ("VorpexCMD_%d_start%d%s" % (me, ticks, self.place), "before", True),
            ("VorpexCMD_%d_start%d%s" % (self.ended_pid, ticks, self.place), "before", False),
        ]
        if self.shifted:
            rows.append(("VorpexCMD_%d_start%d%s" % (self.shifted_pid, self.shifted_ticks, self.place),
                         "before", True))
        return rows


def run_case(program, preload, earlier, kind, owner, judge, base, earlier_names):
    """The case's faults: a list of (kind, detail)."""
    box = Sandbox(base)
    faults = []
    try:
        owner_program = earlier if kind == "earlier-live" else program
        extra = {"VORPEX_TEST_NOTICE": box.notice, "VORPEX_TEST_RELEASE": box.release}
        if kind == "killed":
            extra["VORPEX_TEST_DIE_HELD"] = "1"
        first, first_ns = box.start(owner_program, owner, preload, "owner.stl", extra, "owner")
        if not box.held():
            wait(first)
            return [("setup", "owner never held: " + box.stderr("owner"))], 0
        if kind == "killed":
            wait(first)
        folders = box.folders()
        if len(folders) != 1:
            return [("setup", "owner folders: %r" % folders)], 0
        folder = folders[0]
        os.makedirs(box.root, exist_ok=True)
        for name, _, _ in earlier_names:
            os.makedirs(os.path.join(box.root, name, "sub"))
        second, second_ns = box.start(program, judge, "", "judge.stl", {}, "judge")
        judge_status = wait(second)
        left = set(box.folders())
        os.write(box.release_fd, b"G")
        if kind != "killed":
            owner_status = wait(first)
        if judge_status != 0:
            faults.append(("setup", "judge exit %d: %s" % (judge_status, box.stderr("judge"))))
        judge_inode = namespace_inode(read_text(second_ns))
        can_tell = sees_own_proc(judge)
        if kind == "killed":
            owner_inode = folder.split("_pidns")[1].split("_boot")[0]
            removable = can_tell and owner_inode == judge_inode
            if folder in left and removable:
                faults.append(("ended-kept", folder))
            elif folder not in left and not removable:
                faults.append(("ended-removed", folder))
        else:
            if folder not in left:
                faults.append(("live-removed", folder))
            if owner_status != 0 or box.stderr("owner"):
                faults.append(("live-failed", "exit %d: %s" % (owner_status, box.stderr("owner").strip())))
        here_inode = namespace_inode(os.readlink("/proc/self/ns/pid"))
        for name, version, alive in earlier_names:
            removable = (not alive and version != "older" and can_tell and judge_inode == here_inode)
            if name in left and removable:
                faults.append(("earlier-ended-kept", name))
            elif name not in left and alive:
                faults.append(("earlier-live-removed", name))
            elif name not in left and not removable:
                faults.append(("earlier-ended-removed", name))
        return faults, 1 + len(earlier_names)
    finally:
        box.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--places", default=",".join(PLACES))
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--earlier", help="a build of an earlier version of VorpexCMD, as an owner")
    parser.add_argument("programs", nargs="+", help="VorpexCMD HeldWorkingFile.so pairs")
    args = parser.parse_args()
    if len(args.programs) % 2:
        parser.error("programs come in pairs: VorpexCMD HeldWorkingFile.so")
    if shutil.which("unshare") is None:
        sys.exit("unshare is missing")
    places = [p for p in args.places.split(",") if p]
    skipped = [p for p in places if not usable(p)]
    places = [p for p in places if p not in skipped]
    if skipped:
        print("left out (unshare cannot make them here): " + ", ".join(skipped))
    kinds = ["live", "killed"] + (["earlier-live"] if args.earlier else [])
    earlier = EarlierProcesses()
    status = 0
    try:
        for index in range(0, len(args.programs), 2):
            program = os.path.abspath(args.programs[index])
            preload = os.path.abspath(args.programs[index + 1])
            counts = collections.Counter()
            started = time.monotonic()
            scratch = tempfile.mkdtemp(prefix="wfns-")
            os.chmod(scratch, 0o755)
            cases = [(k, o, j) for k in kinds for o in places for j in places]
            with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
                futures = {}
                for n, (kind, owner, judge) in enumerate(cases):
                    base = os.path.join(scratch, str(n))
                    os.mkdir(base)
                    names = earlier.names() if kind == "live" else []
                    futures[pool.submit(run_case, program, preload, args.earlier and os.path.abspath(args.earlier),
                                        kind, owner, judge, base, names)] = (kind, owner, judge)
                for future in concurrent.futures.as_completed(futures):
                    kind, owner, judge = futures[future]
                    faults, judged = future.result()
                    counts[(kind, "cases")] += 1
                    counts[(kind, "folders judged")] += judged
                    for fault, detail in faults:
                        counts[(kind, fault)] += 1
                        print("#%d %s owner=%s judge=%s: %s %s" % (index // 2 + 1, kind, owner, judge, fault, detail))
            shutil.rmtree(scratch, ignore_errors=True)
            print("== #%d %s (%s), %.0f s" % (index // 2 + 1, program, preload, time.monotonic() - started))
            print("  %-22s" % "" + "".join("%14s" % kind for kind in kinds) + "%14s" % "all")
            for key in ("cases", "folders judged", "live-removed", "live-failed", "ended-kept", "ended-removed",
                        "earlier-live-removed", "earlier-ended-kept", "earlier-ended-removed", "setup"):
                row = [counts[(kind, key)] for kind in kinds]
                print("  %-22s" % key + "".join("%14d" % n for n in row) + "%14d" % sum(row))
            faults = sum(v for (kind, key), v in counts.items() if key not in ("cases", "folders judged"))
            status = 1 if faults else 0
    finally:
        earlier.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
