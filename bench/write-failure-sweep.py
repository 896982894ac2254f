#!/usr/bin/env python3
"""Fails every write the programs make, one at a time, as a file-size limit,
a full disk and a failing disk fail it, and judges how each run ends.

    bench/write-failure-sweep.py [--build build/dev] [--scenarios all|NAME,...]
        [--faults EFBIG,ENOSPC,EIO] [--passes nth,from] [--kinds write,rename,sync]
        [--limits] [--disks] [--disk-folders whole,work,tmp,config,data,home] [--disk-margin 64]
        [--points 0] [--jobs 4] [--show 10] [--work FOLDER] [--table]

platform/tests/preload/FailingWrites.cpp, built here with c++ and preloaded
into the program, lists every call of a kind ("write": write, pwrite,
writev, ftruncate and the stdio calls that write; "rename": rename,
renameat, link; "sync": fsync, fdatasync) on the files below the run's
folder in a run with nothing failed ("count:" mode). Then for every fault
(EFBIG, ENOSPC, EIO), pass and kind, each of those calls N in turn:
  nth   the N-th call fails and no other (a disk that fails once);
  from  every call of the kind from the N-th on (a disk that stays full).
With --points K only K values of N spread evenly over the calls of a kind
(all of them where there are no more).
With --limits the runs are made again under real file-size limits (ulimit
-f, SIGXFSZ handed in at its default action) from 0 to past the largest
file a run writes, and with --disks (as root) with the run's whole folder
on a tmpfs of sizes from what the inputs take to what the run needs, page
by page to --disk-margin pages past it (--disk-folders: each of the folders
named on a tmpfs of its own in turn, the others on a disk with room);
--kinds none leaves the preloaded library's passes out. In the generator's
scenarios every pause of a run under the preloaded library ends at once
(the run log's retries are counted, not timed); the limit and disk passes
keep the real pauses.

Scenarios (each in a folder of its own: work, config, data, tmp, home; the
settings store, the user data folder and the temporary folder in it;
outputs, run log and history written by an earlier run where said):
  outputs     VorpexCMD default.vorpex_par cube.stl o.stl o.cli -l:o_log.xml,
              earlier o.stl and o.cli, a new run log, a run history
  kinds       a baseplate parameter file; o.slc o.sli o.nes o.cli.zip
              -ob:b.stl -t:cube.vorpex_pnts -l:o_log.xml, earlier files at
              every destination (the run log written once, at the end)
  telemetry   the outputs scenario with telemetry switched on
  switch      VorpexCMD -disable_telemetry (the settings store)
  replica     a config.xml beside a copy of VorpexCMD: JobReplica.vjr
  gui-reg     VorpexGUI /reg (the front end's settings)
  gui-check   VorpexGUI p.vorpex_par /l:ed.xml /a:check (the editor log)
  gui-params  the parameter editor's Save over p.vorpex_par (gui_save_driver)
  gui-profile the settings editor's Save over p.vorpex_gui_par (gui_save_driver)
  gui-batch   the front end's batch over the cube (gui_go_driver, which
              gets SIGTERM once its final box is shown): the batch log, the
              settings, the command file; its generator's writes pass
The cube: 10 mm on a side at x 50, y 50, z 5 mm, written here.

Each run ends in one of these kinds (the call that failed named by its
file, "X" for the random part of a working file's name):
  whole run        as the run with nothing failed: the same exit status,
                   the same outputs, nothing left (a retry that wrote it,
                   a folder flush, which only weakens durability);
  clear failure    no signal, an exit status other than 0, an error that
                   names the file and the system's reason, every earlier
                   file byte for byte as it was, nothing left;
  defined          what the README defines for that file: a run history
                   or telemetry entry lost, the run otherwise whole; a
                   front-end setting not stored, told with the file and
                   the reason on the standard error and, by a program
                   with windows (gui-batch), in a box too; a
                   point file or run log that fails the run (exit 4, 1)
                   once the outputs are in place, naming it and why; an
                   output the disk would not take back once another
                   failed, new, its previous file aside beside it (as
                   after a crash) and never told as kept;
  fault            anything else: a signal, exit 0 with outputs that are
                   not the run's, an error without the file or the reason,
                   an earlier file changed, a file left.
Prints for each scenario the calls counted by kind, then per fault, pass
and kind the runs and their kinds, the faults (the first --show of each)
and with --table the table of every write (file and kind) under each fault,
after each scenario.
Exit status: 0 when no run was a fault, 1 otherwise, 2 for a wrong
command line.
"""

import argparse
import collections
import concurrent.futures
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PRELOAD_SOURCE = os.path.join(ROOT, "platform", "tests", "preload", "FailingWrites.cpp")
SAMPLE_PARAMETERS = os.path.join(ROOT, "samples", "default.vorpex_par")
REASONS = {"EFBIG": "File too large", "ENOSPC": "No space left on device", "EIO": "Input/output error"}
KINDS = ("whole run", "clear failure", "defined", "fault", "not run")
SUBFOLDERS = ("work", "config", "data", "tmp", "home")
EARLIER = b"the file of an earlier run"


def cube_stl(x=50.0, y=50.0, z=5.0, size=10.0):
    """A closed binary STL cube, outward-facing."""
    v = [(x, y, z), (x + size, y, z), (x + size, y + size, z), (x, y + size, z),
         (x, y, z + size), (x + size, y, z + size), (x + size, y + size, z + size), (x, y + size, z + size)]
    faces = [(0, 2, 1), (0, 3, 2), (4, 5, 6), (4, 6, 7), (0, 1, 5), (0, 5, 4), (1, 2, 6), (1, 6, 5), (2, 3, 7),
             (2, 7, 6), (3, 0, 4), (3, 4, 7)]
    body = b"".join(struct.pack("<12fxx", 0.0, 0.0, 0.0, *v[a], *v[b], *v[c]) for a, b, c in faces)
    return b"cube".ljust(80, b"\0") + struct.pack("<I", len(faces)) + body


def parameter_document(records):
    """A parameter file in plain XML, which every reader takes; the rest at its defaults."""
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<vyr:ProjectFile xmlns:vyr="urn:veltrane">'
            "<VorpexParameterFile><Version><ParameterFileVersion>16 </ParameterFileVersion></Version>"
            + records + "</VorpexParameterFile></vyr:ProjectFile>\n").encode()


def profile_document():
    return ('<?xml version="1.0"?><vyr:ProjectFile xmlns:vyr="urn:veltrane"><VorpexGUIParameterFile>'
            "<Version><ParameterFileVersion>2 </ParameterFileVersion></Version>"
            "</VorpexGUIParameterFile></vyr:ProjectFile>").encode()


class Scenario:
    """A run to sweep: its program, arguments, the files it starts from and
    the runs that prepare them, and what its writes may give."""

    def __init__(self, name, program, args, files, earlier=(), warm_up=(), outputs=(), process=None,
                 after_outputs=(), until_box=False):
        self.name = name
        self.program = program        # a key of the programs table
        self.args = args              # "@" stands for the run's folder
        self.files = files            # relative path -> bytes, written first
        self.earlier = list(earlier)  # files that stand at destinations before the run
        self.warm_up = list(warm_up)  # (program, args) run before, without failures
        self.outputs = list(outputs)  # files the run writes, held to the run with nothing failed
        self.process = process        # the process whose calls count (its program's file name)
        self.after_outputs = list(after_outputs)  # files whose failure fails the run once the outputs are in place
        self.until_box = until_box    # the program runs until its final box, then gets SIGTERM


def scenarios():
    cube = cube_stl()
    par = open(SAMPLE_PARAMETERS, "rb").read()
    common = {"work/cube.stl": cube, "work/default.vorpex_par": par}
    earlier_outputs = {"work/o.stl": EARLIER, "work/o.cli": EARLIER}
    run = ["default.vorpex_par", "cube.stl", "o.stl", "o.cli", "-l:o_log.xml"]
    kinds_args = ["base.vorpex_par", "cube.stl", "o.slc", "o.sli", "o.nes", "o.cli.zip", "-ob:b.stl",
                  "-t:cube.vorpex_pnts", "-l:o_log.xml"]
    kinds_earlier = {"work/" + n: EARLIER for n in ("o.slc", "o.sli", "o.nes", "o.cli.zip", "b.stl",
                                                    "cube.vorpex_pnts", "o_log.xml")}
    base = parameter_document("<Grid><FoundationType>Baseplate</FoundationType></Grid>")
    return [
        Scenario("outputs", "cmd", run, dict(common, **earlier_outputs), earlier=earlier_outputs,
                 warm_up=[("cmd", ["default.vorpex_par", "cube.stl", "warm.stl"])],
                 outputs=["work/o.stl", "work/o.cli"], after_outputs=["work/o_log.xml"]),
        Scenario("kinds", "cmd", kinds_args, dict(common, **{"work/base.vorpex_par": base}, **kinds_earlier),
                 earlier=kinds_earlier, warm_up=[("cmd", ["default.vorpex_par", "cube.stl", "warm.stl"])],
                 outputs=["work/o.slc", "work/o.sli", "work/o.nes", "work/b.stl"],
                 after_outputs=["work/cube.vorpex_pnts", "work/o_log.xml"]),
        Scenario("telemetry", "cmd", run, dict(common, **earlier_outputs), earlier=earlier_outputs,
                 warm_up=[("cmd", ["-enable_telemetry"]), ("cmd", ["default.vorpex_par", "cube.stl", "warm.stl"])],
                 outputs=["work/o.stl", "work/o.cli"], after_outputs=["work/o_log.xml"]),
        Scenario("switch", "cmd", ["-disable_telemetry"], dict(common), earlier=["config/Veltrane/Vorpex.conf"],
                 warm_up=[("cmd", ["-enable_telemetry"])]),
        Scenario("replica", "replica", ["default.vorpex_par", "cube.stl", "o.stl", "-l:o_log.xml"], dict(common),
                 warm_up=[("cmd", ["default.vorpex_par", "cube.stl", "warm.stl"])]),
        Scenario("gui-reg", "gui", ["/reg"], {}, earlier=["config/Veltrane/Vorpex.conf"],
                 warm_up=[("gui", ["/unreg"])]),
        Scenario("gui-check", "gui", ["@/work/p.vorpex_par", "/l:@/work/ed.xml", "/a:check"],
                 {"work/p.vorpex_par": par, "work/ed.xml": EARLIER}, earlier={"work/ed.xml": EARLIER}),
        Scenario("gui-params", "save", ["parameters", "@/work/p.vorpex_par"], {"work/p.vorpex_par": par},
                 earlier={"work/p.vorpex_par": par}),
        Scenario("gui-profile", "save", ["profile", "@/work/p.vorpex_gui_par"],
                 {"work/p.vorpex_gui_par": profile_document()}, earlier={"work/p.vorpex_gui_par": profile_document()}),
        Scenario("gui-batch", "go", ["@/work/batch", "@/work/default.vorpex_par", "@/work/p.vorpex_gui_par",
                                     "{cmd}", "@/tmp"],
                 {"work/batch/cube.stl": cube, "work/default.vorpex_par": par,
                  "work/p.vorpex_gui_par": profile_document(),
                  "work/batch/Vorpex_batch_info.txt": EARLIER},
                 earlier={"work/batch/Vorpex_batch_info.txt": EARLIER}, process="gui_go_driver", until_box=True),
    ]


def build_preload(work):
    target = os.path.join(work, "failing-writes.so")
    subprocess.run(["c++", "-std=c++20", "-O2", "-shared", "-fPIC", "-o", target, PRELOAD_SOURCE, "-ldl"], check=True)
    return target


def programs_of(build, work):
    cmd = os.path.join(build, "bin", "VorpexCMD")
    table = {"cmd": cmd, "gui": os.path.join(build, "bin", "VorpexGUI"),
             "save": os.path.join(build, "gui", "gui_save_driver"), "go": os.path.join(build, "gui", "gui_go_driver")}
    # The replica scenario's program: a copy in the run's folder beside a
    # config.xml that names the run's replica folder (see run).
    table["replica"] = os.path.join("@", "program", "VorpexCMD")
    return table


def environment(folder, extra):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "LD_PRELOAD")}
    env.update(HOME=os.path.join(folder, "home"), XDG_CONFIG_HOME=os.path.join(folder, "config"),
               XDG_DATA_HOME=os.path.join(folder, "data"), TMPDIR=os.path.join(folder, "tmp"),
               XDG_RUNTIME_DIR=os.path.join(folder, "home"), LC_ALL="C.UTF-8", QT_QPA_PLATFORM="offscreen",
               QT_QUICK_BACKEND="software")
    env.update(extra)
    return env


def snapshot(folder):
    """Every entry below the run's folder: relative path -> bytes (folders "/"), the
    program's private temporary roots and Qt's caches left out."""
    entries = {}
    for base, folders, files in os.walk(folder):
        relative = os.path.relpath(base, folder)
        folders[:] = [f for f in folders if not (relative == "home" and f == ".cache")
                      and not (relative == "." and f == "program")]
        for name in folders:
            path = os.path.normpath(os.path.join(relative, name))
            if relative == "tmp" and name.startswith("VeltraneTempFiles-"):
                continue
            entries[path + "/"] = b"/"
        for name in files:
            path = os.path.normpath(os.path.join(relative, name))
            try:
                with open(os.path.join(base, name), "rb") as f:
                    entries[path] = f.read()
            except OSError:
                entries[path] = None
    return entries


def prepare(scenario, programs, template):
    os.makedirs(template)
    for sub in SUBFOLDERS:
        os.makedirs(os.path.join(template, sub), mode=0o700, exist_ok=True)
    if scenario.program == "replica":
        os.makedirs(os.path.join(template, "replicas"))
        os.makedirs(os.path.join(template, "program"))
        for name in ("VorpexCMD", "VorpexProgressWindow.so"):
            shutil.copy2(os.path.join(os.path.dirname(programs["cmd"]), name), os.path.join(template, "program"))
    for path, data in scenario.files.items():
        target = os.path.join(template, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
    for program, args in scenario.warm_up:
        subprocess.run([programs[program]] + args, cwd=os.path.join(template, "work"), env=environment(template, {}),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    for name in ("warm.stl", "warm_log.xml"):
        if os.path.exists(os.path.join(template, "work", name)):
            os.remove(os.path.join(template, "work", name))


BOX_WAIT = 30
BOXES = (b"Information: ", b"Warning: ", b"Critical: ")
# The box a window's program shows for a setting it could not store, on
# its way to the batch: not the batch's final box.
SETTINGS_BOX = b"Warning: VorpexGUI: Settings not stored: "


def final_box(line):
    return line.startswith(BOXES) and not line.startswith(SETTINGS_BOX)


def box_lines(process):
    """The lines the front end writes, until BOX_WAIT seconds pass without one
    while no generator runs in its session."""
    import select
    pending = b""
    quiet = 0.0
    while True:
        ready, _, _ = select.select([process.stderr], [], [], 1.0)
        if ready:
            chunk = os.read(process.stderr.fileno(), 65536)
            if not chunk:
                return
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                if line.startswith(SETTINGS_BOX):
                    # Its text goes on over the lines that start with a tab.
                    while pending.startswith(b"\t") and b"\n" in pending:
                        more, pending = pending.split(b"\n", 1)
                        line += b"\n" + more
                    yield line + b"\n"
                    continue
                if line.startswith(BOXES):
                    # A box's text goes on over the lines after its first:
                    # they come with it, whoever stops reading at the box.
                    line, pending = line + b"\n" + pending, b""
                    yield line
                    continue
                yield line + b"\n"
            quiet = 0.0
            continue
        busy = subprocess.run(["pgrep", "-s", str(process.pid), "VorpexCMD"], stdout=subprocess.DEVNULL).returncode == 0
        quiet = 0.0 if busy else quiet + 1.0
        if quiet >= BOX_WAIT:
            return


PAGE = 4096
NO_ROOM = ("no room", "", {}, {}, [])


def room_of(folder):
    """The bytes a tmpfs takes for the files below the folder: whole pages."""
    total = 0
    for base, _, files in os.walk(folder):
        for name in files:
            total += (os.path.getsize(os.path.join(base, name)) + PAGE - 1) // PAGE * PAGE
    return total


def start(command, **options):
    """Popen, again while the program's file is busy: a run's copy of the
    program (the replica's) is refused as "Text file busy" while a process
    another thread forks, before it runs its own program, still holds the
    copy's descriptor open for writing; that process lets it go as soon as it
    runs its program, within a few milliseconds."""
    import errno
    import time
    for attempt in range(1000):
        try:
            return subprocess.Popen(command, **options)
        except OSError as error:
            if error.errno != errno.ETXTBSY or attempt == 999:
                raise
            time.sleep(0.01)


def run(scenario, programs, preload, template, folder, mode, limit=None, disk=None):
    """One run in a copy of the template; (exit status or "signal N", stderr, before, after, calls listed)."""
    mounted = None
    if disk is not None:
        # The small disk holds the run's whole folder or one of its
        # subfolders (the rest on a disk with room). The replica's copy of
        # the program is no file of the run's: the disk holds it besides
        # the size swept.
        size, where = disk
        room = size
        if where:
            shutil.copytree(template, folder, symlinks=True)
            shutil.rmtree(os.path.join(folder, where))
            os.makedirs(os.path.join(folder, where), mode=0o700)
        else:
            os.makedirs(folder)
            if scenario.program == "replica":
                room += room_of(os.path.join(template, "program")) + PAGE  # and its config.xml
        mounted = os.path.join(folder, where) if where else folder
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0700" % room, "tmpfs", mounted], check=True)
        try:
            source_folder = os.path.join(template, where) if where else template
            for entry in os.listdir(source_folder):
                source = os.path.join(source_folder, entry)
                if os.path.isdir(source) and not os.path.islink(source):
                    shutil.copytree(source, os.path.join(mounted, entry), symlinks=True)
                else:
                    shutil.copy2(source, os.path.join(mounted, entry), follow_symlinks=False)
        except OSError:
            subprocess.run(["umount", "-l", mounted], check=False)
            shutil.rmtree(folder, ignore_errors=True)
            return NO_ROOM
    else:
        shutil.copytree(template, folder, symlinks=True)
    listing = os.path.join(os.path.dirname(folder), os.path.basename(folder) + ".calls")
    extra = {}
    if mode is not None:
        extra = {"LD_PRELOAD": preload, "VORPEX_TEST_FAILING_WRITES": mode.replace("{list}", listing),
                 "VORPEX_TEST_FAILING_WRITES_UNDER": folder}
        if scenario.program in ("cmd", "replica"):
            # The pauses between the run log's retries end at once: its
            # retries are counted, not timed, so each run ends as it would,
            # without the ten seconds of pauses a run log that cannot be
            # saved waits through.
            extra["VORPEX_TEST_SLEEPS_END_AT_ONCE"] = "1"
        if not mode.startswith("count:"):
            extra["VORPEX_TEST_FAILING_WRITES_TOLD"] = listing
        if scenario.process:
            extra["VORPEX_TEST_FAILING_WRITES_PROGRAM"] = scenario.process
    if scenario.program == "replica":
        with open(os.path.join(folder, "program", "config.xml"), "w") as f:
            f.write('<?xml version="1.0"?>\n<VorpexConfigurationfile><JobReplicaOutputFolderPath>'
                    + os.path.join(folder, "replicas") + "</JobReplicaOutputFolderPath></VorpexConfigurationfile>\n")
    args = [a.replace("@", folder).replace("{cmd}", programs["cmd"]) for a in scenario.args]
    before = snapshot(folder)

    def limits():
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        if limit is not None:
            import resource
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))

    command = [programs[scenario.program].replace("@", folder)] + args
    process = start(command, cwd=os.path.join(folder, "work"), env=environment(folder, extra),
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                    preexec_fn=limits, start_new_session=scenario.until_box)
    stderr = b""
    try:
        if scenario.until_box:
            # The front end runs until it is ended: once its final box is
            # shown, as a desktop's logout ends it; a batch that shows none
            # within BOX_WAIT seconds of its generator's end is ended too.
            lines = []
            for line in box_lines(process):
                lines.append(line)
                if final_box(line):
                    break
            process.send_signal(signal.SIGTERM)
            _, rest = process.communicate(timeout=600)
            stderr = b"".join(lines) + (rest or b"")
            if not any(final_box(line) for line in lines):
                stderr += b"\n(no box)"
        else:
            _, stderr = process.communicate(timeout=600)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL) if scenario.until_box else process.kill()
        _, stderr = process.communicate()
        stderr += b"\n(timed out)"
    code = process.returncode if process.returncode >= 0 else "signal %d" % -process.returncode
    after = snapshot(folder)
    calls = []
    if os.path.exists(listing):
        with open(listing) as f:
            calls = [line.rstrip("\n").split(" ", 3) for line in f if line.strip()]
        os.remove(listing)
    if mounted is not None:
        subprocess.run(["umount", "-l", mounted], check=False)
    shutil.rmtree(folder, ignore_errors=True)
    return code, stderr.decode("utf-8", errors="replace"), before, after, calls


def site_of(path, folder):
    """The file a call was made on, without the random parts of its name."""
    relative = os.path.relpath(path, folder)
    relative = re.sub(r"\.([^/]*)\.[A-Za-z0-9]{6}~vx([wo])$", r".\1.X~vx\2", relative)
    relative = re.sub(r"VeltraneTempFiles-\d+/[A-Za-z]+_[^/]*", "VeltraneTempFiles/<run>", relative)
    relative = re.sub(r"/(tsg[a-z]*|tlf|grb|tsgcf)[A-Za-z0-9]{6}", r"/\1X", relative)
    relative = re.sub(r"vorpex-front-end-[^/]*", "vorpex-front-end-<pid>", relative)
    relative = re.sub(r"/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}(?=/|$)", "/<id>", relative)
    # A file opened without a name (Qt's cache writes one, then links it):
    # its inode differs from run to run.
    relative = re.sub(r"/#\d+ \(deleted\)$", "/#<inode> (deleted)", relative)
    return relative


def target_of(site):
    """The file a user knows a call's file by: a working file's target, the
    file a lock file ("<file>.lock") guards."""
    match = re.match(r"(.*/)?\.(.*)\.X~vx[wo]$", site)
    if match:
        return (match.group(1) or "") + match.group(2)
    return site[:-len(".lock")] if site.endswith(".lock") else site


TRANSIENT = re.compile(r"(~vx[wol]$|/tsg|/tlf|/grb|VeltraneTempFiles/|vorpex-front-end-)")


def boxes_of(stderr):
    """The texts of the boxes a driver printed: each box's first line and
    the lines after it that start with a tab."""
    texts = []
    for line in stderr.splitlines():
        if line.startswith(("Information: ", "Warning: ", "Critical: ")):
            texts.append(line)
        elif line.startswith("\t") and texts:
            texts[-1] += "\n" + line
    return texts


def judge(scenario, fault, site, result, reference, failed_sites=()):
    """(kind, why) of one run whose call on `site` failed with `fault` (a
    site of "ulimit" or "tmpfs": whichever call the limit met), and with it
    the calls on `failed_sites` (a pass that fails every call from there)."""
    code, stderr, before, after, _ = result
    ref_code, _, _, ref_after, _ = reference
    if isinstance(code, str):
        return "fault", "ended by " + code
    if "(timed out)" in stderr:
        return "fault", "timed out"
    left = sorted(p for p in after if p not in before and p not in ref_after)
    # An output placed before the disk refused to take it back: its previous
    # file stays aside beside it, as after a crash, and is never told as kept.
    aside = [p for p in left if re.search(r"/\.[^/]*\.[A-Za-z0-9]{6}~vxo$", p)]
    untaken = []
    for p in aside:
        output = re.sub(r"/\.([^/]*)\.[A-Za-z0-9]{6}~vxo$", r"/\1", p)
        kept_told = "Previous output kept: the run failed before replacing it\n  %s\n" % os.path.basename(output)
        if (after.get(p) == before.get(output) and after.get(output) == ref_after.get(output)
                and kept_told not in stderr):
            untaken.append(p)
    left = [p for p in left if p not in untaken]
    if left:
        return "fault", "left: " + " ".join(left)
    if untaken:
        if isinstance(code, int) and code != 0 and REASONS[fault] in stderr:
            return "defined", "not taken back, the previous file aside"
        return "fault", "exit %s, not taken back" % code
    outputs_new = all(after.get(o) == ref_after.get(o) for o in scenario.outputs)
    outputs_kept = all(after.get(o) == before.get(o) for o in scenario.outputs)
    # The run log tells this run, failed or not: it takes an earlier log's
    # place as the run ends, whatever else failed.
    earlier_kept = all(after.get(p) == before.get(p) for p in scenario.earlier if not p.endswith("_log.xml"))
    box = [line for line in stderr.splitlines() if line.startswith(("Information: ", "Warning: ", "Critical: "))]
    if scenario.until_box:
        # A window's user never sees the standard error: a setting the
        # program could not store is told in a box there too.
        texts = boxes_of(stderr)
        for told in re.findall(r"^VorpexGUI: (Couldn't write .*)$", stderr, re.M):
            if not any(told in text for text in texts):
                return "fault", "a setting not stored, told on the standard error only"
        box = [line for line in box if final_box(line.encode())]
    if scenario.until_box and not box:
        # As a batch log that cannot be opened: the batch runs without it,
        # and only a fault gets the final box.
        if any(os.path.basename(target_of(s)) == "Vorpex_batch_info.txt" for s in [site] + list(failed_sites)):
            return "defined", "the batch goes on without its log"
        return "fault", "no box at the batch's end"
    if code == ref_code and (not scenario.until_box or not box or box[-1].startswith("Information: ")):
        # Every file the run with nothing failed leaves is there (a job
        # replica, a new run log), whatever its bytes, which tell the time.
        missing = [p for p, v in ref_after.items() if v != b"/" and p not in after]
        if outputs_new and not missing:
            return "whole run", ""
        # A file the run keeps for later (the front end's settings) that the
        # disk refused, told with the file and the reason: the run's own
        # outputs are whole.
        if outputs_new and missing and all("Couldn't write " in stderr and "/" + p + ": " + REASONS[fault] in stderr
                                           for p in missing):
            return "defined", "a kept setting not stored, told"
        if missing:
            return "fault", "exit %s without %s" % (code, " ".join(missing))
        return "fault", "exit %s with outputs that are not the run's" % code
    target = target_of(site)
    words = REASONS[fault]
    # A batch tells a part's fault in its log, not on the box: a write the
    # disk refused must be told there as that file's, never as the
    # generator's start (its program was found).
    batch_log = "work/batch/Vorpex_batch_info.txt"
    log = after.get(batch_log)
    log_tells = False
    if scenario.until_box and isinstance(log, bytes) and log != before.get(batch_log):
        told = log.decode("utf-8", "replace")
        if "Process start failed with error code" in told and words in told:
            return "fault", "exit %s, a refused write told as the generator's start" % code
        # The batch's own log, which replaces the earlier batch's, is where
        # the part's failure is told.
        log_tells = words in told
        if log_tells:
            stderr = stderr + "\n" + told
            earlier_kept = all(after.get(p) == before.get(p) for p in scenario.earlier
                               if not p.endswith("_log.xml") and p != batch_log)
    sites = [site] + list(failed_sites)
    named = site.startswith("ulimit") or any(
        os.path.basename(target_of(s)) in stderr or TRANSIENT.search(s) is not None for s in sites)
    if site.startswith("tmpfs"):
        # Whichever write the full disk met: the error names one of the
        # run's files, or its temporary folder.
        files = {os.path.basename(target_of(p)) for entries in (before, after, ref_after) for p, v in entries.items()
                 if v != b"/"}
        named = any(name in stderr for name in files) or "VeltraneTempFiles" in stderr or "/tmp" in stderr
    if words not in stderr or not named:
        return "fault", "exit %s without %s" % (code, "the reason" if words not in stderr else "naming " + target)
    if outputs_kept and earlier_kept:
        return "clear failure", ""
    # A file failed once the outputs are in place (a "from" pass fails the
    # run log with whatever failed first: the run history, a folder flush).
    after_targets = {os.path.basename(target_of(s)) for s in sites}
    if outputs_new and any(os.path.basename(p) in after_targets for p in scenario.after_outputs):
        return "defined", "fails once the outputs are in place"
    changed = [p for p in scenario.outputs + list(scenario.earlier) if after.get(p) != before.get(p)]
    return "fault", "exit %s, changed: %s" % (code, " ".join(changed))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    parser.add_argument("--scenarios", default="all")
    parser.add_argument("--faults", default="EFBIG,ENOSPC,EIO")
    parser.add_argument("--passes", default="nth,from")
    parser.add_argument("--kinds", default="write,rename,sync")
    parser.add_argument("--limits", action="store_true")
    parser.add_argument("--disks", action="store_true")
    parser.add_argument("--disk-folders", default="whole")
    parser.add_argument("--disk-margin", type=int, default=64)
    parser.add_argument("--points", type=int, default=0)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--show", type=int, default=10)
    parser.add_argument("--table", action="store_true")
    parser.add_argument("--work")
    options = parser.parse_args(argv)
    chosen = [s for s in scenarios() if options.scenarios == "all" or s.name in options.scenarios.split(",")]
    faults = options.faults.split(",")
    passes = options.passes.split(",")
    kinds = options.kinds.split(",")
    if (not chosen or any(f not in REASONS for f in faults) or any(p not in ("nth", "from") for p in passes)
            or any(f not in SUBFOLDERS + ("whole",) for f in options.disk_folders.split(","))):
        parser.error("unknown scenario, fault or pass")
    work = os.path.abspath(options.work or tempfile.mkdtemp(prefix="write-failure-sweep-"))
    os.makedirs(work, mode=0o700, exist_ok=True)
    preload = build_preload(work)
    programs = programs_of(os.path.abspath(options.build), work)
    with open("/proc/loadavg") as f:
        print("load average at the start:", " ".join(f.read().split()[:3]))
    sound = True
    table = collections.OrderedDict()
    for scenario in chosen:
        template = os.path.join(work, scenario.name + "-template")
        shutil.rmtree(template, ignore_errors=True)
        prepare(scenario, programs, template)
        folder = os.path.join(work, scenario.name + "-count")
        reference = run(scenario, programs, preload, template, folder, "count:{list}")
        calls = collections.defaultdict(list)
        for kind, number, process, path in reference[4]:
            if scenario.process is None or process == scenario.process:
                calls[kind].append(site_of(path, folder))
        print("== %s: %s, exit %s; calls: %s" % (scenario.name, " ".join(scenario.args), reference[0],
                                                  ", ".join("%s %d" % (k, len(calls[k])) for k in kinds)))
        if isinstance(reference[0], str):
            print("  the run with nothing failed ends by " + reference[0])
            sound = False
            continue
        jobs = []
        for fault in faults:
            for kind_name in kinds:
                sites = calls[kind_name]
                numbers = range(1, len(sites) + 1)
                if options.points and len(sites) > options.points:
                    numbers = sorted({1 + round(i * (len(sites) - 1) / (options.points - 1))
                                      for i in range(options.points)})
                for pass_name in passes:
                    for n in numbers:
                        site = sites[n - 1]
                        mode = "%s%s:%d:%s" % (kind_name, "-from" if pass_name == "from" else "", n, fault)
                        jobs.append((fault, kind_name, pass_name, n, site, mode, None, None))
        if options.limits:
            sizes = sorted({len(v) for p, v in reference[3].items() if v and v != b"/"})
            largest = max(sizes) if sizes else 0
            steps = sorted({0, 1, 512, 1024} | {s - 1 for s in sizes if s > 0} | set(range(0, largest + 4096, 4096)))
            for limit in steps:
                jobs.append(("EFBIG", "limit", "ulimit", limit, "ulimit -f %d bytes" % limit, None, limit, None))
        if options.disks and os.geteuid() == 0:
            # A tmpfs gives files whole pages: from what the inputs take to
            # past what the run leaves.
            for where in options.disk_folders.split(","):
                where = "" if where == "whole" else where
                pages = lambda entries: sum((len(v) + PAGE - 1) // PAGE * PAGE for p, v in entries.items()
                                            if v and v != b"/" and (not where or p.startswith(where + "/")))
                start = pages(reference[2])
                total = pages(reference[3])
                for size in range(max(start, PAGE), total + options.disk_margin * PAGE, PAGE):
                    jobs.append(("ENOSPC", "disk", "tmpfs" + (":" + where if where else ""), size,
                                 "tmpfs of %d bytes%s" % (size, " under " + where if where else ""), None, None,
                                 (size, where)))
        results = {}
        with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
            futures = {}
            for index, job in enumerate(jobs):
                fault, kind_name, pass_name, n, site, mode, limit, disk = job
                folder = os.path.join(work, "%s-%d" % (scenario.name, index))
                futures[pool.submit(run, scenario, programs, preload, template, folder, mode, limit, disk)] = index
            for future in concurrent.futures.as_completed(futures):
                results[futures[future]] = future.result()
        counts = collections.OrderedDict()
        shown = collections.Counter()
        for index, job in enumerate(jobs):
            fault, kind_name, pass_name, n, site, mode, limit, disk = job
            result = results[index]
            # The call that failed, whichever thread made it: the run's order
            # of calls need not be the counting run's.
            failed = [c for c in result[4] if scenario.process is None or c[2] == scenario.process]
            run_folder = os.path.join(work, "%s-%d" % (scenario.name, index))
            failed_sites = [site_of(c[3], run_folder) for c in failed]
            if failed:
                site = failed_sites[0]
            elif mode is not None:
                site = "(no call failed)"
            if result is NO_ROOM:
                kind, why = "not run", "the inputs take more room"
            else:
                kind, why = judge(scenario, fault, site, result, reference, failed_sites)
            key = (fault, pass_name, kind_name)
            counts.setdefault(key, collections.Counter())[kind] += 1
            row = (scenario.name, kind_name, site if kind_name in ("write", "rename", "sync") else pass_name)
            table.setdefault(row, {}).setdefault((fault, pass_name), collections.Counter())[
                kind + (": " + why if kind == "fault" else "")] += 1
            if kind == "fault":
                sound = False
                if shown[key] < options.show:
                    shown[key] += 1
                    lines = [line for line in result[1].splitlines() if line.strip()]
                    print("    %s %s %s:%s on %s: %s | %s" % (fault, pass_name, kind_name, n, site, why,
                                                             " / ".join(lines[:6])))
        for (fault, pass_name, kind_name), counter in counts.items():
            print("  %-6s %-6s %-6s %4d runs: %s" % (fault, pass_name, kind_name, sum(counter.values()),
                                                     ", ".join("%s %d" % (k, counter[k]) for k in KINDS
                                                               if k != "not run" or counter[k])))
        if options.table:
            # Each scenario's part of the table as soon as it is known: a
            # sweep stopped early still gives the scenarios it finished.
            print("\n| scenario | call | file | fault, pass | outcome |\n| --- | --- | --- | --- | --- |")
            for (name, kind_name, site), cells in table.items():
                if name != scenario.name:
                    continue
                for (fault, pass_name), counter in cells.items():
                    print("| %s | %s | %s | %s %s | %s |" % (name, kind_name, site, fault, pass_name,
                                                             ", ".join("%s %d" % kv for kv in sorted(counter.items()))))
            print()
        sys.stdout.flush()
    with open("/proc/loadavg") as f:
        print("load average at the end:", " ".join(f.read().split()[:3]))
    if not options.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if sound else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
