#!/usr/bin/env python3
"""SQLite document saves whose writes, flushes or renames fail, and saves in
place on a small disk, each judged by what it leaves at the document's name.

    bench/sqlite-save-faults.py [--probe build/dev/documents/sqlite_save_fault_probe]
        [--parts calls,disk,steps] [--places first,in-place,working] [--levels 0,1,7]
        [--sizes 1000,3145728,6291456] [--kinds write,sync,rename] [--errors ENOSPC,EFBIG,EIO]
        [--threads pool,one] [--points 48] [--all] [--starve] [--jobs 3] [--work FOLDER] [--show 20]
        [--step-sizes 1000,65536,1048576,5242880] [--disk-points 24]

The probe (documents/tests/helpers/SaveWithFailingCalls.cpp, built with the
tests) saves a document holding one blob of a seeded pattern and stands in
for the C library's write, pwrite, ftruncate, fsync, fdatasync and rename
calls: the N-th call of a kind whose file is in the document's folder fails
with the error asked for, once.

Part "calls": for every place, level, blob size, pool and kind, a save with
nothing failed counts the calls C of the kind; then saves whose N-th call
fails, for N spread from 1 to C (--points values: the first and last
quarter of them one by one at each end, the rest evenly between; --all:
every N), once with each error. Places:
  first     straight into the database, where no file was (a first save);
  in-place  straight into an earlier document (64 KiB blob, seed 1);
  working   through a working file renamed over the earlier document.
The new document's blob has seed 2. A save whose failing call was met ends
as one of:
  rolled back   the error told as 535 naming the document's folder and the
                system's reason for the error (or "Input/output error",
                counted apart, where the library keeps no error number: a
                failed flush, a write of its journal); the earlier document byte
                for byte as before (nothing at the name for a first save),
                reading back as it was; nothing else in the folder;
  saved         "saved", and the document reads back as the new one (a
                call whose failure the library may pass over, such as the
                growth of the file it is told to expect);
and any other end is a fault, counted by its kind: "journal left", "document
changed", "earlier document unreadable", "made database left", "other files
left", "message" (no 535, another file, another reason), "saved but
damaged", "probe failed" (a crash, no outcome). --starve: every allocation
of the SQLite library fails from the failed call on (an "out of memory"
told then counts with the generic ones).

Part "disk" (needs the right to mount: root): the figures of a save in
place of a 6 MiB blob (level 0) over an earlier document of 1 MiB on a
small disk (tmpfs) of 6,272 to 9,088 KiB, and of a 12 MiB blob on one of
12,416 to 14,336 KiB, 64 KiB apart: the message, the document's bytes
before and after, whether a journal is beside it, whether the file alone
(as a copy or a backup takes it) and the file with what is beside it read
back as the earlier document, and how many bytes differ from before.

Part "steps" (root too): every place, level, pool and blob size of
--step-sizes (the largest past what a blob's spool keeps in memory, so that
its spool takes the disk too) saved on a small disk holding only the earlier
document (nothing for a first save), at --disk-points sizes from the one the
earlier document fills to one with room for the new document twice over;
each save judged as in "calls", the full disk's error being ENOSPC, and
counted by place and end.

Prints every fault with its case, then the counts: saves tried, and by end.
Exit status 1 when a fault was found.
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

REASONS = {"ENOSPC": "No space left on device", "EFBIG": "File too large", "EIO": "Input/output error"}
EARLIER_SIZE = 64 << 10
EARLIER_SEED = 1
NEW_SEED = 2


def run(probe, args, timeout=600):
    try:
        done = subprocess.run([probe] + args, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, 0, False, "timed out"
    lines = done.stdout.splitlines()
    if done.returncode != 0 or not lines:
        return None, 0, False, "exit %d: %s" % (done.returncode, (done.stderr or "").strip()[-300:])
    calls, met = 0, False
    if len(lines) > 1 and lines[1].startswith("calls "):
        fields = lines[1].split()
        calls, met = int(fields[1]), fields[3] == "1"
    return lines[0], calls, met, ""


def save_args(place, level, size, document, extra):
    mode = "working" if place == "working" else "in-place"
    return ["save", mode, str(level), str(size), str(NEW_SEED), document] + extra


def names(folder):
    return sorted(os.listdir(folder))


def read_bytes(path):
    with open(path, "rb") as handle:
        return handle.read()


def points(count, wanted, every):
    if every or count <= wanted:
        return list(range(1, count + 1))
    quarter = max(1, wanted // 4)
    chosen = set(range(1, quarter + 1)) | set(range(count - quarter + 1, count + 1))
    middle = wanted - 2 * quarter
    for i in range(middle):
        chosen.add(quarter + 1 + (count - 2 * quarter - 1) * i // max(1, middle - 1))
    return sorted(n for n in chosen if 1 <= n <= count)


class Case:
    def __init__(self, place, level, size, threads, kind):
        self.place, self.level, self.size, self.threads, self.kind = place, level, size, threads, kind

    def label(self):
        return "%s L%d %d bytes %s %s" % (self.place, self.level, self.size, self.threads, self.kind)

    def extra(self):
        return ["-one-thread"] if self.threads == "one" else []


def prepare(args, case, folder):
    """The earlier document (its bytes), in a fresh folder."""
    os.makedirs(folder)
    document = os.path.join(folder, "doc.vorpex")
    if case.place == "first":
        return document, None
    outcome, _, _, problem = run(args.probe, ["save", "in-place", str(case.level), str(EARLIER_SIZE),
                                              str(EARLIER_SEED), document])
    if outcome != "saved":
        raise RuntimeError("earlier document not saved: %s %s" % (outcome, problem))
    return document, read_bytes(document)


def judge(args, case, n, error, folder):
    """(end, detail) of one save whose n-th call of the case's kind fails."""
    document, before = prepare(args, case, folder)
    extra = case.extra() + ["-fail", case.kind, str(n), error] + (["-starve"] if args.starve else [])
    outcome, _, met, problem = run(args.probe, save_args(case.place, case.level, case.size, document, extra))
    if outcome is None:
        return "probe failed", problem
    if not met:
        return "not met", outcome
    return verdict(args, case, error, folder, document, before, outcome)


def verdict(args, case, error, folder, document, before, outcome):
    """(end, detail) of a save that ended with `outcome` where `error` was met."""
    left = names(folder)
    if outcome == "saved":
        readback, _, _, _ = run(args.probe, ["read", document, str(case.size), str(NEW_SEED)])
        if readback == "same" and left == ["doc.vorpex"]:
            return "saved", ""
        return "saved but damaged", "read: %s; names: %s" % (readback, left)
    faults = []
    expected_start = "535 Couldn't write " + folder + "/"
    generic = False
    if args.starve and "out of memory" in outcome:
        generic = True
    elif not outcome.startswith(expected_start):
        faults.append(("message", outcome))
    elif not outcome.endswith(": " + REASONS[error]):
        # The library keeps no error number for some I/O errors (a failed
        # flush, a write of its journal): they are told as the I/O error
        # its words name.
        if outcome.endswith(": " + REASONS["EIO"]):
            generic = True
        else:
            faults.append(("message", outcome))
    if "doc.vorpex-journal" in left:
        faults.append(("journal left", "%d bytes" % os.path.getsize(os.path.join(folder, "doc.vorpex-journal"))))
    others = [name for name in left if name not in ("doc.vorpex", "doc.vorpex-journal")]
    if others:
        faults.append(("other files left", " ".join(others)))
    if before is None:
        if "doc.vorpex" in left:
            faults.append(("made database left", "%d bytes" % os.path.getsize(document)))
    elif "doc.vorpex" not in left:
        faults.append(("document changed", "gone"))
    else:
        after = read_bytes(document)
        if after != before:
            differing = sum(1 for a, b in zip(after, before) if a != b)
            faults.append(("document changed", "%d bytes, was %d; %d bytes differ" % (len(after), len(before),
                                                                                        differing)))
        readback, _, _, _ = run(args.probe, ["read", document, str(EARLIER_SIZE), str(EARLIER_SEED)])
        if readback != "same":
            faults.append(("earlier document unreadable", readback))
    if not faults:
        return ("rolled back, told as EIO" if generic else "rolled back"), ""
    return faults[0][0], "; ".join("%s: %s" % fault for fault in faults) + " [" + outcome + "]"


def calls_part(args, work):
    cases = [Case(p, l, s, t, k) for p in args.places for l in args.levels for s in args.sizes
             for t in args.threads for k in args.kinds]
    jobs = []
    for index, case in enumerate(cases):
        if case.place != "working" and case.kind == "rename":
            continue
        folder = os.path.join(work, "count%d" % index)
        document, _ = prepare(args, case, folder)
        outcome, count, _, problem = run(args.probe, save_args(case.place, case.level, case.size, document,
                                                               case.extra() + ["-fail", case.kind, "0", "EIO"]))
        shutil.rmtree(folder)
        if outcome != "saved":
            print("%s: the save with nothing failed ends %s %s" % (case.label(), outcome, problem))
            continue
        for n in points(count, args.points, args.all):
            for error in args.errors:
                jobs.append((case, n, error, count))
    counts = {}
    faults = []

    def one(job, slot):
        case, n, error, count = job
        folder = os.path.join(work, "run%d" % slot)
        try:
            end, detail = judge(args, case, n, error, folder)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        return job, end, detail

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = pool.map(one, jobs, range(len(jobs)))
        for (case, n, error, count), end, detail in results:
            counts[end] = counts.get(end, 0) + 1
            if end not in ("rolled back", "rolled back, told as EIO", "saved", "not met"):
                faults.append("%s, call %d of %d fails with %s: %s" % (case.label(), n, count, error, detail))
    for fault in faults[:args.show]:
        print("FAULT " + fault)
    if len(faults) > args.show:
        print("... and %d more" % (len(faults) - args.show))
    print("calls: %d saves tried" % len(jobs))
    for end in sorted(counts):
        print("  %-28s %d" % (end, counts[end]))
    return not faults


def mount(folder, kib):
    return subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk,mode=0700" % kib, "tmpfs", folder],
                          capture_output=True).returncode == 0


def disk_part(args, work):
    disk = os.path.join(work, "disk")
    os.makedirs(disk)
    if not mount(disk, 1024):
        print("disk: left out (no right to mount a small disk)")
        return True
    subprocess.run(["umount", disk])
    earlier = os.path.join(work, "earlier.vorpex")
    outcome, _, _, problem = run(args.probe, ["save", "in-place", "0", str(1 << 20), str(EARLIER_SEED), earlier])
    if outcome != "saved":
        print("disk: earlier document not saved: %s %s" % (outcome, problem))
        return False
    before = read_bytes(earlier)
    print("disk: in place over an earlier document of %d bytes (1 MiB blob), level 0" % len(before))
    print("%-9s %-9s %-10s %-8s %-22s %-22s %-8s %s" % ("blob", "disk KiB", "bytes", "journal", "file alone",
                                                          "with what is beside", "differ", "message"))
    sound = True
    sizes = [(6 << 20, range(6272, 9088 + 1, 64)), (12 << 20, range(12416, 14336 + 1, 64))]
    copies = os.path.join(work, "copies")
    for blob, rooms in sizes:
        for kib in rooms:
            if not mount(disk, kib):
                print("disk: no mount of %d KiB" % kib)
                return False
            try:
                document = os.path.join(disk, "doc.vorpex")
                shutil.copyfile(earlier, document)
                outcome, _, _, problem = run(args.probe, ["save", "in-place", "0", str(blob), str(NEW_SEED), document])
                after = read_bytes(document)
                journal = os.path.exists(document + "-journal")
                shutil.rmtree(copies, ignore_errors=True)
                os.makedirs(os.path.join(copies, "alone"))
                os.makedirs(os.path.join(copies, "beside"))
                shutil.copyfile(document, os.path.join(copies, "alone", "doc.vorpex"))
                for name in os.listdir(disk):
                    shutil.copyfile(os.path.join(disk, name), os.path.join(copies, "beside", name))
            finally:
                subprocess.run(["umount", disk])
            alone, _, _, _ = run(args.probe, ["read", os.path.join(copies, "alone", "doc.vorpex"), str(1 << 20),
                                              str(EARLIER_SEED)])
            beside, _, _, _ = run(args.probe, ["read", os.path.join(copies, "beside", "doc.vorpex"), str(1 << 20),
                                               str(EARLIER_SEED)])
            reread = read_bytes(os.path.join(copies, "beside", "doc.vorpex"))
            differ = sum(1 for a, b in zip(reread, before) if a != b) + abs(len(reread) - len(before))
            message = (outcome if outcome is not None else problem).replace(disk + "/", "")
            print("%-9d %-9d %-10d %-8s %-22s %-22s %-8d %s" % (blob, kib, len(after), "yes" if journal else "no",
                                                                 alone[:22], beside[:22], differ, message))
            if outcome == "saved":
                continue
            if after != before or journal or alone != "same" or beside != "same" or differ != 0:
                sound = False
    return sound


PAGE = 4096


def pages(size):
    return (size + PAGE - 1) // PAGE * PAGE


def rooms(lower, upper, count):
    """Disk sizes in whole pages from lower to upper, `count` of them evenly."""
    if count <= 1 or upper <= lower:
        return [lower]
    return sorted({pages(lower + (upper - lower) * i // (count - 1)) for i in range(count)})


def steps_part(args, work):
    trial = os.path.join(work, "trial")
    os.makedirs(trial)
    if not mount(trial, 1024):
        print("steps: left out (no right to mount a small disk)")
        return True
    subprocess.run(["umount", trial])
    earlier = {}
    for level in args.levels:
        path = os.path.join(work, "earlier-L%d.vorpex" % level)
        outcome, _, _, problem = run(args.probe, ["save", "in-place", str(level), str(EARLIER_SIZE),
                                                  str(EARLIER_SEED), path])
        if outcome != "saved":
            print("steps: earlier document not saved: %s %s" % (outcome, problem))
            return False
        earlier[level] = path
    jobs = []
    for place in args.places:
        for level in args.levels:
            for size in args.step_sizes:
                for threads in args.threads:
                    case = Case(place, level, size, threads, "disk")
                    # From a disk the earlier document fills to one with
                    # room for the new document twice over.
                    taken = 0 if place == "first" else pages(os.path.getsize(earlier[level]))
                    for room in rooms(max(PAGE, taken), taken + 2 * pages(size) + (512 << 10), args.disk_points):
                        jobs.append((case, room))

    def one(job, slot):
        case, room = job
        folder = os.path.join(work, "disk%d" % slot)
        os.makedirs(folder)
        if not mount(folder, room // 1024):
            os.rmdir(folder)
            return job, "probe failed", "no mount of %d bytes" % room
        try:
            document = os.path.join(folder, "doc.vorpex")
            before = None
            if case.place != "first":
                shutil.copyfile(earlier[case.level], document)
                before = read_bytes(document)
            outcome, _, _, problem = run(args.probe, save_args(case.place, case.level, case.size, document,
                                                               case.extra()))
            if outcome is None:
                end, detail = "probe failed", problem
            else:
                end, detail = verdict(args, case, "ENOSPC", folder, document, before, outcome)
        finally:
            subprocess.run(["umount", folder])
            shutil.rmtree(folder, ignore_errors=True)
        return job, end, detail

    counts = {}
    faults = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for (case, room), end, detail in pool.map(one, jobs, range(len(jobs))):
            key = (case.place, end)
            counts[key] = counts.get(key, 0) + 1
            if end not in ("rolled back", "rolled back, told as EIO", "saved"):
                faults.append("%s on a disk of %d bytes: %s" % (case.label(), room, detail))
    for fault in faults[:args.show]:
        print("FAULT " + fault)
    if len(faults) > args.show:
        print("... and %d more" % (len(faults) - args.show))
    print("steps: %d saves tried on small disks" % len(jobs))
    for place, end in sorted(counts):
        print("  %-9s %-28s %d" % (place, end, counts[(place, end)]))
    return not faults


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--probe", default="build/dev/documents/sqlite_save_fault_probe")
    parser.add_argument("--parts", default="calls,disk,steps")
    parser.add_argument("--step-sizes", default="1000,65536,1048576,5242880")
    parser.add_argument("--disk-points", type=int, default=24)
    parser.add_argument("--places", default="first,in-place,working")
    parser.add_argument("--levels", default="0,1,7")
    parser.add_argument("--sizes", default="1000,3145728,6291456")
    parser.add_argument("--kinds", default="write,sync,rename")
    parser.add_argument("--errors", default="ENOSPC,EFBIG,EIO")
    parser.add_argument("--threads", default="pool,one")
    parser.add_argument("--points", type=int, default=48)
    parser.add_argument("--all", action="store_true")
    parser.add_argument("--starve", action="store_true")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--work", default=None)
    parser.add_argument("--show", type=int, default=20)
    args = parser.parse_args()
    args.probe = os.path.abspath(args.probe)
    args.places = args.places.split(",")
    args.levels = [int(level) for level in args.levels.split(",")]
    args.sizes = [int(size) for size in args.sizes.split(",")]
    args.step_sizes = [int(size) for size in args.step_sizes.split(",")]
    args.kinds = args.kinds.split(",")
    args.errors = args.errors.split(",")
    args.threads = args.threads.split(",")
    if not os.access(args.probe, os.X_OK):
        sys.exit("no probe at %s (built with the tests: cmake --build --preset dev)" % args.probe)
    work = tempfile.mkdtemp(prefix="sqlite-save-faults.", dir=args.work)
    sound = True
    try:
        parts = args.parts.split(",")
        if "calls" in parts:
            sound = calls_part(args, work) and sound
        if "disk" in parts:
            sound = disk_part(args, work) and sound
        if "steps" in parts:
            sound = steps_part(args, work) and sound
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if sound else 1)


if __name__ == "__main__":
    main()
