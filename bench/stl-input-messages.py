#!/usr/bin/env python3
"""Runs VorpexCMD on hand-made STL inputs of the kinds users and scripts
write, and prints for each the exit code and the run's first error line
with the place it names, as a markdown table: one column per program given
(an older build beside this one shows what changed).

    bench/stl-input-messages.py [--par FILE] [--keep DIR] VorpexCMD [VorpexCMD...]

Inputs (all of the 10 mm cube at x 50, y 50, z 5 mm unless said):
  two solids, the second without its "solid" line, with words before it,
  without its "endsolid"; a facet after an "endsolid" without a name or
  with another name whose "facet" is misspelt or left out; the cube with
  tabs, two spaces, one word a line, a 300-character name, "solid cube
  facet export" as its first line, a UTF-8 byte order mark, no "solid"
  line; CR line ends, and 20 CR LF lines then CR, with the "vertex" of
  line 33 left out; a coordinate beyond the limit, a coordinate written
  in UTF-8 letters, in hexadecimal, and as 5e, --5, 5,0 and 1e400; a binary
  STL of exact size whose header reads like ASCII; a loop of symbolic links;
  a folder, a FIFO, /dev/zero and /dev/urandom.
Each run has 60 s (a FIFO or a device that is read would hang it: "timeout").
A run that ends with exit 0 shows the facets its run log gives the part.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def box(x0, y0, z0, x1, y1, z1):
    """The twelve facets of an axis-parallel box, as the tests' fixture
    orders them, corners counter-clockwise seen from outside."""
    def quad(a, b, c, d):
        return [(a, b, c), (a, c, d)]
    f = []
    f += quad((x0, y0, z0), (x0, y1, z0), (x1, y1, z0), (x1, y0, z0))
    f += quad((x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1))
    f += quad((x0, y0, z0), (x1, y0, z0), (x1, y0, z1), (x0, y0, z1))
    f += quad((x0, y1, z0), (x0, y1, z1), (x1, y1, z1), (x1, y1, z0))
    f += quad((x0, y0, z0), (x0, y0, z1), (x0, y1, z1), (x0, y1, z0))
    f += quad((x1, y0, z0), (x1, y1, z0), (x1, y1, z1), (x1, y0, z1))
    return f


def cube(x=50):
    return box(x, 50, 5, x + 10, 60, 15)


def num(v):
    return str(int(v)) if float(v).is_integer() else repr(float(v))


def facet_lines(facets):
    out = []
    for t in facets:
        out.append("  facet normal 0 0 0")
        out.append("    outer loop")
        for c in t:
            out.append("      vertex " + " ".join(num(v) for v in c))
        out.append("    endloop")
        out.append("  endfacet")
    return out


def ascii_cube(name="cube", facets=None):
    """The cube as a hand-written file: "solid cube" on line 1, seven lines
    a facet (facet 5 on lines 30 to 36, its vertices on 32 to 34)."""
    lines = ["solid " + name if name else "solid"]
    lines += facet_lines(facets if facets is not None else cube())
    lines.append("endsolid " + name if name else "endsolid")
    return lines


def text(lines, end="\n"):
    return end.join(lines) + end


def changed(lines, number, new):
    """Line `number` (from 1) replaced by `new` (None: taken out)."""
    out = list(lines)
    if new is None:
        del out[number - 1]
    else:
        out[number - 1] = new
    return out


def binary(facets, header):
    data = header.encode()[:80].ljust(80, b"\0") + struct.pack("<I", len(facets))
    for t in facets:
        data += struct.pack("<3f", 0, 0, 0)
        for c in t:
            data += struct.pack("<3f", *c)
        data += b"\0\0"
    return data


def inputs():
    """(label, file name, bytes or a maker of the path)."""
    c = ascii_cube()
    second = facet_lines(cube(80))
    words = ascii_cube()[:-1]
    cases = []
    add = lambda label, data, name="cube.stl": cases.append((label, name, data))

    add("two solids, no `solid b` line", text(ascii_cube("a") + second + ["endsolid b"]))
    add("two solids, words before the second", text(ascii_cube("a") + ["exported by a script"] + second + ["endsolid b"]))
    add("two solids, no `solid b`, no `endsolid b`", text(ascii_cube("a") + second))
    head, tail = c[:29], c[29:]
    for end in ("endsolid", "endsolid other"):
        add("`%s` then `facit` at facet 5" % end, text(head + [end] + changed(tail, 1, "  facit normal 0 0 0")))
        add("`%s` then facet 5 without `facet`" % end, text(head + [end] + changed(tail, 1, "  normal 0 0 0")))
    add("words split by tabs", text(["\t".join(l.split()) for l in c]))
    add("words split by two spaces", text(["  ".join(l.split()) for l in c]))
    add("one word a line", text([w for l in c for w in l.split()]))
    add("a solid name of 300 characters", text(ascii_cube("n" * 300)))
    add("binary of exact size, header `solid part facet normal outer loop vertex`",
        binary(cube(), "solid part facet normal outer loop vertex"))
    add("first line `solid cube facet export`", text(changed(c, 1, "solid cube facet export")))
    add("UTF-8 byte order mark", b"\xef\xbb\xbf" + text(c).encode())
    add("no `solid` line", text(c[1:]))
    no_vertex = changed(c, 33, "      60 50 5")
    add("CR line ends, `vertex` of line 33 left out", text(no_vertex, "\r"))
    add("20 CR LF lines then CR, `vertex` of line 33 left out",
        "\r\n".join(no_vertex[:21]) + "\r" + "\r".join(no_vertex[21:]) + "\r")
    add("coordinate 1e40 on line 32", text(changed(c, 32, "      vertex 1e40 50 5")))
    add("coordinate `５0` on line 33", text(changed(c, 33, "      vertex ５0 50 5")))
    for number in ("0x5", "0x1.4p+2", "5e", "--5", "5,0", "1e400"):
        add("coordinate `%s` on line 32" % number, text(changed(c, 32, "      vertex 50 50 " + number)))
    add("intact ASCII cube", text(c))
    add("intact binary cube", binary(cube(), "cube"))

    def loop(folder):
        a, b = folder / "a.stl", folder / "b.stl"
        os.symlink("b.stl", a)
        os.symlink("a.stl", b)
        return a
    add("a loop of symbolic links", loop)

    def folder(f):
        (f / "dir.stl").mkdir()
        return f / "dir.stl"
    add("a folder", folder)

    def fifo(f):
        os.mkfifo(f / "fifo.stl")
        return f / "fifo.stl"
    add("a FIFO", fifo)
    add("/dev/zero", lambda f: Path("/dev/zero"))
    add("/dev/urandom", lambda f: Path("/dev/urandom"))
    return cases


def run(program, par, path, work):
    out = work / "o.stl"
    try:
        p = subprocess.run([str(program), str(par), str(path), str(out), "-l:" + str(work / "o_log.xml")],
                           cwd=work, stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                           env=dict(os.environ, LC_ALL="C.UTF-8"))
    except subprocess.TimeoutExpired:
        return "timeout", ""
    lines = p.stderr.decode("utf-8", "replace").splitlines()
    first = next((l for l in lines if l.startswith("VorpexCMD: error:")), "")
    if not first:
        first = next((l for l in lines if l.startswith("VorpexCMD: warning:")), "")
    place = ""
    if first:
        at = lines.index(first)
        sub = [l.strip() for l in lines[at + 1:at + 4] if l.startswith("  ")]
        place = sub[1] if len(sub) > 1 else ""
    code = str(p.returncode) if p.returncode >= 0 else "signal %d" % -p.returncode
    message = first.replace("VorpexCMD: ", "") + (" / " + place if place else "")
    facets = part_facets(work / "o_log.xml")
    if facets is not None and p.returncode == 0:
        message = ("%s facets read" % facets) + ("; " + message if message else "")
    return code, message.replace("|", "\\|")


def part_facets(log):
    """The input part's facet count that the run log gives, or None."""
    try:
        raw = log.read_bytes()
    except OSError:
        return None
    text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode("utf-8", "replace")
    at = text.find("<Part>")
    found = re.search(r"<NumberOfTriangles>(\d+)<", text[at:]) if at >= 0 else None
    return int(found.group(1)) if found else None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("programs", nargs="+", type=Path)
    ap.add_argument("--par", type=Path, default=ROOT / "samples" / "default.vorpex_par")
    ap.add_argument("--keep", type=Path, help="write the inputs into this folder and keep them")
    args = ap.parse_args()
    header = "| input | " + " | ".join("%s: exit, first error line / place" % p for p in args.programs) + " |"
    print(header)
    print("|---" * (1 + len(args.programs)) + "|")
    with tempfile.TemporaryDirectory() as tmp:
        for n, (label, name, data) in enumerate(inputs()):
            cells = []
            for k, program in enumerate(args.programs):
                work = Path(tmp) / ("%02d-%d" % (n, k))
                work.mkdir()
                if callable(data):
                    path = data(work)
                else:
                    path = work / name
                    path.write_bytes(data if isinstance(data, bytes) else data.encode())
                code, message = run(program.resolve(), args.par.resolve(), path, work)
                cells.append("%s, %s" % (code, message or "(none)"))
                if args.keep and k == 0 and not callable(data):
                    args.keep.mkdir(parents=True, exist_ok=True)
                    shutil.copyfile(path, args.keep / ("%02d-%s" % (n, name)))
            print("| %s | %s |" % (label, " | ".join(cells)))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
