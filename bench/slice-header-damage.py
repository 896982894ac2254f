#!/usr/bin/env python3
"""Slice files damaged one header value at a time, and cut at many bytes.

    bench/slice-header-damage.py [--jobs N] [--cuts N] [--every] [--work DIR] [--keep] VorpexCMD...

The first program writes the supports of a cube 10 mm on a side at x 50,
y 50, z 5 (samples/default.vorpex_par) as SLC, SLI and CLI files. Then:

Header values. Every numeric field of each header (and the SLC unit, and
the SLC sampling table's binary values) is set to each bad kind of value:
negative, zero, NaN, empty, text, huge (several spellings each, "kinds"
below). Each file is given to every program as a no-support zone of the
cube and as the part. The verdict comes from this script's own table of
what each field may hold, never from the reader under test:
  - a field the readers interpret, given a value it may not hold: the run
    must be refused (exit 4, "Invalid or corrupt input file") with a line
    naming the file, the field and the value as written ("-RES" and
    "\\"-1\\""); a layer count beyond the layers the file holds is refused
    naming that count ("... layers its header declares");
  - a legal value (zero for "-HX", "-HY", "-ZS", "$$VERSION", "$$LAYERS",
    and a "$$UNITS" step up to the coordinate limit): the header takes it
    (what it means may be refused otherwise: an SLI part of layer step 0);
  - a field no reader interprets ("-CURE", "$$DIMENSION", "-EXTENTS", the
    sampling table's z values): the run ends as the undamaged file's run
    does and writes the same supports.

Cuts. Each file is cut at many bytes (--every: at every byte; otherwise
every byte of the header and of the first layers, both sides of every
item's start, and --cuts more spread by a fixed seed) and given as a zone
(every tenth also as the part). This script reads the file's layout itself
(layers, SLC boundaries, CLI commands, SLI blocks) and expects:
  - a cut in the header: "the header cannot be read: " and a cause;
  - a cut inside an item of layer N: "layer N cannot be read: the file ends
    inside ... at byte S" where S is the item's first byte (one byte of a
    CLI command code may also be the next layer's start: the layer before);
  - a cut between items: SLC "the file ends where this layer or the end
    record should start"; CLI, short of the declared layers, "layer N
    cannot be read: the file ends after N-1 of the T layers its header
    declares"; SLI, and the last CLI layer, cannot be told from an end: no
    "cannot be read" at all.

Prints per program the files tried and the faults found by kind, and one
line per fault (--verbose: per file). Each run has its own settings store,
data and temporary folders in the work folder (default: a new temporary
folder, removed unless --keep).

Two programs compare a build with one before a change, e.g.
    bench/slice-header-damage.py /work/base/build/release/bin/VorpexCMD build/release/bin/VorpexCMD
Exit status: 0 when the last program had no fault.
"""

import argparse
import collections
import concurrent.futures
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

KINDS = [
    ("negative", "-1"), ("negative", "-0.5"),
    ("zero", "0"),
    ("NaN", "nan"), ("NaN", "-nan"),
    ("empty", ""),
    ("text", "abc"), ("text", "12abc"),
    ("huge", "99999999999999999999"), ("huge", "1e30"), ("huge", "1e400"), ("huge", "65536"),
]
# Binary header values (the SLC sampling table): float32 bit patterns.
FLOAT_KINDS = [("negative", -1.0), ("zero", 0.0), ("NaN", float("nan")), ("huge", 1e30), ("huge", float("inf"))]
DECIMAL = re.compile(r"^[+]?-?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$")
MAX_COORDINATE_MM = ((1 << 30) - 16) / 10000.0


def number(text, comma=False):
    """The value of a decimal number as written; None for anything else."""
    if comma:
        text = text.replace(",", ".")
    if not DECIMAL.match(text) or text.startswith("+-"):
        return None
    value = float(text)
    return value if value not in (float("inf"), float("-inf")) else None


def whole(low, high):
    def legal(text):
        v = number(text)
        return v is not None and v == int(v) and low <= v <= high
    return legal


def units_legal(text):
    v = number(text, comma=True)
    return v is not None and 0 < v <= MAX_COORDINATE_MM and 1 / v <= 2147483647


def version_legal(text):
    v = number(text, comma=True)
    return v is not None and 0 <= v <= 65535


def unit_legal(text):
    return text.upper() in ("MM", "INCH")


# ---- the files' layouts, read here ----

def sli_layout(data):
    """Header end, and per layer its items as (start, head bytes, bytes, what)."""
    marker = b"\x01\x02\x01\x02\x03\x04\x7f"
    h = data.index(marker) + len(marker)
    layers, at = [], h
    while at < len(data):
        assert data[at] == 0
        items = [(at, 3, 3, "start")]
        at += 3
        while at < len(data) and data[at] != 0:
            count = struct.unpack_from("<H", data, at + 1)[0]
            items.append((at, 3, 3 + 2 * count, "block of code %d" % data[at]))
            at += 3 + 2 * count
        layers.append(items)
    return h, layers, None


def cli_layout(data):
    h = data.index(b"$$HEADEREND") + len(b"$$HEADEREND")
    layers, at = [], h
    while at < len(data):
        code = struct.unpack_from("<H", data, at)[0]
        if code in (127, 128):
            layers.append([(at, 2, 6 if code == 127 else 4, "layer start")])
            at += layers[-1][0][2]
        elif code in (129, 130):
            long_form = code == 130
            n = struct.unpack_from("<I" if long_form else "<H", data, at + (10 if long_form else 6))[0]
            head = 14 if long_form else 8
            layers[-1].append((at, head, head + n * (8 if long_form else 4), "polyline"))
            at += layers[-1][-1][2]
        elif code in (131, 132):
            long_form = code == 132
            n = struct.unpack_from("<I" if long_form else "<H", data, at + (6 if long_form else 4))[0]
            head = 10 if long_form else 6
            layers[-1].append((at, head, head + n * (16 if long_form else 8), "hatches"))
            at += layers[-1][-1][2]
        else:
            raise ValueError("unknown CLI code %d at %d" % (code, at))
    return h, layers, None


def slc_layout(data):
    h = data.index(b"\r\n\x1a") + 3
    at = h + 256
    at += 1 + 16 * data[at]
    first, layers = at, []
    while True:
        count = struct.unpack_from("<I", data, at + 4)[0]
        if count == 0xFFFFFFFF:
            return (h, first), layers, at
        items = [(at, 8, 8, "layer head")]
        at += 8
        for b in range(count):
            nv = struct.unpack_from("<I", data, at)[0]
            items.append((at, 8, 8 + 8 * nv, "boundary %d of %d" % (b + 1, count)))
            at += 8 + 8 * nv
        layers.append(items)


LAYOUTS = {".sli": sli_layout, ".cli": cli_layout, ".slc": slc_layout}


def expected_cut(ext, data, cut):
    """What a run given the file cut after `cut` bytes must say: (kind, layer
    number, text that must appear), kind "header", "layer" or "end"."""
    header, layers, end_record = LAYOUTS[ext](data)
    header_end = header[0] if isinstance(header, tuple) else header
    if cut < header_end or (isinstance(header, tuple) and cut < header[1]):
        return ("header", 0, "the header cannot be read: ")
    for j, items in enumerate(layers):
        for start, head, size, what in items:
            if not start <= cut < start + size:
                continue
            first = what in ("start", "layer start", "layer head")
            if cut == start:
                if ext == ".slc" and first:
                    return ("layer", j + 1, "the file ends where this layer or the end record should start")
                if ext == ".slc":
                    return ("layer", j + 1, "the file ends where %s should start, at byte %d" % (what, start))
                if ext == ".sli":
                    return ("end", 0, "")
                read = j if first else j + 1
                if read == len(layers):
                    return ("end", 0, "")
                return ("layer", read + 1, "the file ends after %d of the %d layers its header declares"
                        % (read, len(layers)))
            if ext == ".cli" and cut - start == 1 and (not first or j > 0):
                return ("layer", j if first else j + 1, "the file ends inside the command code at byte %d" % start)
            return ("layer", j + 1, " at byte %d (" % start)
    assert ext == ".slc" and end_record <= cut < end_record + 8
    if cut == end_record:
        return ("layer", len(layers) + 1, "the file ends where this layer or the end record should start")
    return ("layer", len(layers) + 1, " at byte %d (" % end_record)


# ---- header fields ----

def sli_fields(data):
    """(name, start, end, legal, interpreted) of every numeric header value."""
    marker = data.index(b"\x01\x02\x01\x02\x03\x04\x7f")
    text = data[:marker].decode("latin-1")
    legal = {"-RES": whole(1, 65535), "-HX": whole(0, 65535), "-HY": whole(0, 65535), "-ZS": whole(0, 65535)}
    words = [(m.group(), m.start(), m.end()) for m in re.finditer(r"\S+", text)]
    fields = []
    for (key, _, _), (value, start, end) in zip(words, words[1:]):
        if re.fullmatch(r"-[A-Z]+", key) and number(value) is not None:
            fields.append((key, start, end, legal.get(key), key in legal))
    return fields


def cli_fields(data):
    h = data.index(b"$$HEADEREND")
    text = data[:h].decode("latin-1")
    fields = []
    for key, legal in (("$$UNITS/", units_legal), ("$$VERSION/", version_legal), ("$$LAYERS/", None)):
        m = re.search(re.escape(key) + r"([^\s$/]*)", text)
        fields.append((key[:-1], m.start(1), m.end(1), legal, True))
    m = re.search(r"\$\$DIMENSION/(\S+)", text)
    at = m.start(1)
    for i, value in enumerate(m.group(1).split(",")):
        fields.append(("$$DIMENSION[%d]" % i, at, at + len(value), None, False))
        at += len(value) + 1
    m = re.search(r"\$\$DATE/(\S+)", text)
    fields.append(("$$DATE", m.start(1), m.end(1), None, False))
    m = re.search(r"\$\$LABEL/(\d+),", text)
    fields.append(("$$LABEL id", m.start(1), m.end(1), None, False))
    return fields


def slc_fields(data):
    h = data.index(b"\r\n\x1a")
    text = data[:h].decode("latin-1")
    fields = []
    m = re.search(r"-SLCVER (\S+)", text)
    fields.append(("-SLCVER", m.start(1), m.end(1), None, False))
    m = re.search(r"-UNIT (\S+)", text)
    fields.append(("-UNIT", m.start(1), m.end(1), unit_legal, True))
    m = re.search(r"-EXTENTS ", text)
    for i, v in enumerate(re.finditer(r"[-0-9.]+", text[m.end():])):
        fields.append(("-EXTENTS[%d]" % i, m.end() + v.start(), m.end() + v.end(), None, False))
    return fields


FIELDS = {".sli": sli_fields, ".cli": cli_fields, ".slc": slc_fields}


def damaged_files(ext, data):
    """(name, bytes, judge) for every field and kind; judge as in the docstring."""
    out = []
    for key, start, end, legal, interpreted in FIELDS[ext](data):
        for kind, value in KINDS:
            bytes_ = data[:start] + value.encode() + data[end:]
            name = "%s %s=%r" % (ext[1:], key, value)
            if not interpreted:
                out.append((name, kind, bytes_, ("same", None)))
            elif key == "$$LAYERS":
                layers = len(cli_layout(data)[1])
                if re.fullmatch(r"\d+", value) and int(value) < 2 ** 63:
                    out.append((name, kind, bytes_, ("legal", None) if int(value) <= layers else
                                ("refused", "layers its header declares")))
                else:
                    out.append((name, kind, bytes_, ("refused", '%s value "%s"' % (key, value))))
            elif legal(value):
                out.append((name, kind, bytes_, ("legal", None)))
            else:
                out.append((name, kind, bytes_, ("refused", '%s value "%s"' % (key, value))))
    if ext == ".slc":
        h = data.index(b"\r\n\x1a") + 3 + 256
        for i, what in enumerate(("sampling z", "sampling thickness", "sampling compensation", "sampling reserved")):
            for kind, value in FLOAT_KINDS:
                at = h + 1 + 4 * i
                bytes_ = data[:at] + struct.pack("<f", value) + data[at + 4:]
                out.append(("slc %s=%r" % (what, value), kind, bytes_, ("same", None)))
    return out


# ---- runs ----

def run(program, work, args):
    home = tempfile.mkdtemp(dir=work, prefix="home-")
    for sub in ("config", "data", "tmp"):
        os.mkdir(os.path.join(home, sub))
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), TMPDIR=os.path.join(home, "tmp"))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    p = subprocess.run([program] + args, cwd=work, env=env, capture_output=True, timeout=600)
    shutil.rmtree(home, ignore_errors=True)
    return p.returncode, p.stderr.decode("utf-8", "replace")


def supports_of(program, work, name, as_zone):
    """Runs the file as a zone of the cube (or as the part); exit, stderr, supports."""
    out = "s-%s.stl" % name
    args = ["default.vorpex_par", "cube.stl", out, "-ns:" + name] if as_zone else ["default.vorpex_par", name, out]
    code, err = run(program, work, args)
    path = os.path.join(work, out)
    data = open(path, "rb").read() if os.path.exists(path) else None
    if os.path.exists(path):
        os.remove(path)
    return code, err, data


def judge_header(result, reference, expect, name):
    code, err, data = result
    how, text = expect
    if code < 0:
        return "signal %d" % -code
    if how == "same":
        if code != reference[0]:
            return "uninterpreted field changes the exit (%d)" % code
        return None if data == reference[2] else "uninterpreted field changes the supports"
    if how == "legal":
        # The header takes it; what it means may still be refused elsewhere
        # (an SLI part of layer step 0, a unit that puts points beyond the
        # coordinate limit).
        return "legal value refused by the header" if "the header cannot be read" in err else None
    if code == 0:
        return "accepted (exit 0)"
    if "Invalid or corrupt input file" not in err or name not in err:
        return "refused without naming the file (exit %d)" % code
    return None if text in err else "refused without naming the field and the value"


def judge_cut(result, expect):
    code, err, _ = result
    kind, layer, text = expect
    if code < 0:
        return "signal %d" % -code
    if kind == "end":
        return "refused where the format cannot tell a cut" if "cannot be read" in err else None
    if code == 0:
        return "accepted (exit 0)"
    if kind == "header":
        m = re.search(r"the header cannot be read: (\S.*)", err)
        return None if m else "header fault without a cause"
    m = re.search(r"layer (\d+) cannot be read(.*)", err)
    if not m:
        return "no layer named"
    if not m.group(2).startswith(": "):
        return "layer named without a cause"
    if int(m.group(1)) != layer:
        return "wrong layer (%s, not %d)" % (m.group(1), layer)
    return None if text in m.group(2) else "cause without the item's place"


def cut_points(data, ext, extra, every):
    """Every byte of the header and the first layer, the start of every layer
    and the byte after it, both sides of the start and of the head of every
    item in the first and last layers, and `extra` more by a fixed seed."""
    if every:
        return list(range(len(data)))
    header, layers, end_record = LAYOUTS[ext](data)
    first = header[1] if isinstance(header, tuple) else header
    points = set(range(0, first + 1))
    points.update(range(first, layers[min(1, len(layers) - 1)][0][0] + 1))
    for j, items in enumerate(layers):
        points.update((items[0][0], items[0][0] + 1))
        if j < 3 or j >= len(layers) - 2:
            for start, head, size, _ in items:
                points.update((start, start + 1, start + head - 1, start + head, start + size - 1))
    if end_record is not None:
        points.update(range(end_record, end_record + 8))
    rng = random.Random(109)
    points.update(rng.randrange(len(data)) for _ in range(extra))
    return sorted(p for p in points if 0 <= p < len(data))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--cuts", type=int, default=300, help="cuts spread by a fixed seed, per file")
    parser.add_argument("--every", action="store_true", help="cut at every byte")
    parser.add_argument("--no-cuts", action="store_true")
    parser.add_argument("--no-headers", action="store_true")
    parser.add_argument("--work")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--verbose", action="store_true")
    a = parser.parse_args()
    work = a.work or tempfile.mkdtemp(prefix="slice-header-damage-")
    os.makedirs(work, exist_ok=True)
    shutil.copy(os.path.join(ROOT, "samples", "default.vorpex_par"), work)
    write_cube(os.path.join(work, "cube.stl"))
    code, err = run(a.programs[0], work, ["default.vorpex_par", "cube.stl", "o.stl", "o.slc", "o.sli", "o.cli"])
    if code != 0:
        sys.exit("the supports of the cube were not written: " + err)
    sources = {ext: open(os.path.join(work, "o" + ext), "rb").read() for ext in (".slc", ".sli", ".cli")}

    cases = []  # (name, file name, bytes, as_zone, judge kind, expectation, fault kind)
    counter = 0
    for ext, data in sources.items():
        if not a.no_headers:
            for name, kind, bytes_, expect in damaged_files(ext, data):
                for as_zone in (True, False):
                    counter += 1
                    cases.append((name + (" zone" if as_zone else " part"), "h%05d%s" % (counter, ext), bytes_,
                                  as_zone, "header", expect, kind))
        if not a.no_cuts:
            for i, cut in enumerate(cut_points(data, ext, a.cuts, a.every)):
                for as_zone in ((True, False) if i % 10 == 0 else (True,)):
                    counter += 1
                    cases.append(("%s cut after %d of %d bytes%s" % (ext[1:], cut, len(data),
                                                                     " zone" if as_zone else " part"),
                                  "c%05d%s" % (counter, ext), data[:cut], as_zone, "cut",
                                  expected_cut(ext, data, cut), "cut"))
    for _, file_name, bytes_, *_ in cases:
        with open(os.path.join(work, file_name), "wb") as f:
            f.write(bytes_)

    last_faults = 0
    for program in a.programs:
        program = os.path.abspath(program)
        references = {}
        for ext in sources:
            for as_zone in (True, False):
                references[(ext, as_zone)] = supports_of(program, work, "o" + ext, as_zone)

        def one(case):
            name, file_name, _, as_zone, judge, expect, kind = case
            result = supports_of(program, work, file_name, as_zone)
            if judge == "header":
                fault = judge_header(result, references[(file_name[-4:], as_zone)], expect, file_name)
            else:
                fault = judge_cut(result, expect)
            return case, result, fault

        tried = collections.Counter()
        faults = collections.Counter()
        lines = []
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            for case, result, fault in pool.map(one, cases):
                name, _, _, _, judge, _, kind = case
                tried[(judge, kind)] += 1
                first = next((l for l in result[1].splitlines() if "cannot be read" in l), "").strip()
                if fault:
                    faults[(judge, kind, fault)] += 1
                    lines.append("  FAULT %s: %s (exit %d) %s" % (name, fault, result[0], first))
                elif a.verbose:
                    lines.append("  ok    %s (exit %d) %s" % (name, result[0], first))
        print(program)
        print("\n".join(lines))
        print("  files tried: %d (%s)" % (sum(tried.values()), ", ".join(
            "%s %s %d" % (j, k, n) for (j, k), n in sorted(tried.items()))))
        print("  faults: %d" % sum(faults.values()))
        for (judge, kind, fault), n in sorted(faults.items()):
            print("    %s, %s: %s: %d" % (judge, kind, fault, n))
        last_faults = sum(faults.values())
    if not a.keep and not a.work:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if last_faults else 0)


def write_cube(path, x=50.0, y=50.0, z=5.0, s=10.0):
    """A closed, outward-facing binary STL cube."""
    v = lambda i, j, k: (x + i * s, y + j * s, z + k * s)
    quads = [((0, 0, 0), (0, 1, 0), (1, 1, 0), (1, 0, 0), (0, 0, -1)),
             ((0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1), (0, 0, 1)),
             ((0, 0, 0), (1, 0, 0), (1, 0, 1), (0, 0, 1), (0, -1, 0)),
             ((0, 1, 0), (0, 1, 1), (1, 1, 1), (1, 1, 0), (0, 1, 0)),
             ((0, 0, 0), (0, 0, 1), (0, 1, 1), (0, 1, 0), (-1, 0, 0)),
             ((1, 0, 0), (1, 1, 0), (1, 1, 1), (1, 0, 1), (1, 0, 0))]
    with open(path, "wb") as f:
        f.write(b"\0" * 80 + struct.pack("<I", 12))
        for a, b, c, d, n in quads:
            for tri in ((a, b, c), (a, c, d)):
                f.write(struct.pack("<3f", *n))
                for p in tri:
                    f.write(struct.pack("<3f", *v(*p)))
                f.write(b"\0\0")


if __name__ == "__main__":
    main()
