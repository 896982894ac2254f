#!/usr/bin/env python3
"""Writes the parts the generator is shown and measured on, as binary STL in
millimetres, closed and outward-facing.

The sample part samples/mushroom.stl: a mushroom floating 5 mm above the
platform, a solid of revolution around the vertical axis through (40, 40)
mm. A stem of radius 4 mm from z 5 to 17 mm carries a dome of radius 12 mm
whose flat underside at z 17 mm overhangs the stem; both the stem's foot and
the underside need supports. 48 sectors, 1344 facets.

The benchmark parts (--bench FOLDER), both centred over (100, 100) mm and
small enough for the print area of PrusaSlicer's default SLA printer
(68 x 121 mm), which bench/compare-prusa.py runs them on:
- torus.stl: major radius 20 mm, minor radius 8 mm, its lowest point 5 mm
  over the platform, 549 x 273 quads, 299754 facets;
- mushroom.stl: a stem of radius 6 mm from z 5 to 25 mm under a dome of
  radius 20 mm (720 sectors, 180 dome steps), and a sphere of radius 8 mm
  at (135, 100, 15) mm floating beside it (120 x 240), 319200 facets.

Usage: make-sample-part.py [output]       (default: samples/mushroom.stl beside tools/)
       make-sample-part.py --bench FOLDER (writes FOLDER/torus.stl and FOLDER/mushroom.stl)
"""

import math
import os
import struct
import sys


def revolution(profile, centre, sectors):
    """Facets of the solid swept by a (radius, z) profile that starts and
    ends on the axis, going up."""

    def vertex(radius, z, sector):
        angle = 2 * math.pi * (sector % sectors) / sectors
        return (centre[0] + radius * math.cos(angle), centre[1] + radius * math.sin(angle), z)

    for (ra, za), (rb, zb) in zip(profile, profile[1:]):
        for j in range(sectors):
            a0, a1 = vertex(ra, za, j), vertex(ra, za, j + 1)
            b0, b1 = vertex(rb, zb, j), vertex(rb, zb, j + 1)
            if ra > 0 or rb > 0:
                if rb > 0:
                    yield (a0, b1, b0)
                if ra > 0:
                    yield (a0, a1, b1)


def mushroom_profile(foot, stem_radius, top, dome_radius, dome_steps):
    """(radius, z) from the stem's bottom centre up to the top of the dome."""
    points = [(0.0, foot), (stem_radius, foot), (stem_radius, top), (dome_radius, top)]
    for i in range(1, dome_steps + 1):
        angle = math.pi / 2 * i / dome_steps
        points.append((dome_radius * math.cos(angle) if i < dome_steps else 0.0, top + dome_radius * math.sin(angle)))
    return points


def sphere_profile(z, radius, rows):
    """(radius, z) from the bottom pole to the top pole."""
    return [(0.0 if i in (0, rows) else radius * math.sin(math.pi * i / rows), z - radius * math.cos(math.pi * i / rows))
            for i in range(rows + 1)]


def torus(centre, major, minor, rings, segments):
    def point(i, j):
        u = 2 * math.pi * (i % rings) / rings
        v = 2 * math.pi * (j % segments) / segments
        r = major + minor * math.cos(v)
        return (centre[0] + r * math.cos(u), centre[1] + r * math.sin(u), centre[2] + minor * math.sin(v))

    for i in range(rings):
        for j in range(segments):
            p00, p10, p11, p01 = point(i, j), point(i + 1, j), point(i + 1, j + 1), point(i, j + 1)
            yield (p00, p10, p11)
            yield (p00, p11, p01)


def normal(a, b, c):
    u = [b[i] - a[i] for i in range(3)]
    w = [c[i] - a[i] for i in range(3)]
    n = (u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0])
    length = math.sqrt(sum(x * x for x in n))
    return tuple(x / length for x in n)


def write_stl(target, name, facets):
    body = bytearray()
    count = 0
    for a, b, c in facets:
        body += struct.pack("<12fxx", *normal(a, b, c), *a, *b, *c)
        count += 1
    header = name.ljust(80, b"\0")
    with open(target, "wb") as out:
        out.write(header + struct.pack("<I", count) + body)
    print(f"{target}: {count} facets")


def sample_part(target):
    write_stl(target, b"Vorpex sample part: mushroom",
              revolution(mushroom_profile(5.0, 4.0, 17.0, 12.0, 12), (40.0, 40.0), 48))


def bench_torus():
    return torus((100.0, 100.0, 13.0), 20.0, 8.0, 549, 273)


def bench_mushroom():
    yield from revolution(mushroom_profile(5.0, 6.0, 25.0, 20.0, 180), (100.0, 100.0), 720)
    yield from revolution(sphere_profile(15.0, 8.0, 120), (135.0, 100.0), 240)


def bench_parts(folder):
    os.makedirs(folder, exist_ok=True)
    write_stl(os.path.join(folder, "torus.stl"), b"Vorpex benchmark part: torus", bench_torus())
    write_stl(os.path.join(folder, "mushroom.stl"), b"Vorpex benchmark part: mushroom with a floating sphere",
              bench_mushroom())


def main(argv):
    if len(argv) == 3 and argv[1] == "--bench":
        bench_parts(argv[2])
        return 0
    if len(argv) > 2 or (len(argv) == 2 and argv[1].startswith("-")):
        print(__doc__, file=sys.stderr)
        return 2
    here = os.path.dirname(os.path.abspath(__file__))
    sample_part(argv[1] if len(argv) > 1 else os.path.join(here, "..", "samples", "mushroom.stl"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
