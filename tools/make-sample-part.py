#!/usr/bin/env python3
"""Writes the sample part samples/mushroom.stl: a mushroom floating 5 mm
above the platform, a solid of revolution around the vertical axis through
(40, 40) mm. A stem of radius 4 mm from z 5 to 17 mm carries a dome of
radius 12 mm whose flat underside at z 17 mm overhangs the stem; both the
stem's foot and the underside need supports. 48 sectors, 1344 facets,
binary STL in millimetres, closed and outward-facing.

Usage: make-sample-part.py [output]   (default: samples/mushroom.stl beside tools/)
"""

import math
import os
import struct
import sys

CENTRE = (40.0, 40.0)
SECTORS = 48
DOME_STEPS = 12


def profile():
    """(radius, z) from the bottom centre up to the top of the dome."""
    points = [(0.0, 5.0), (4.0, 5.0), (4.0, 17.0), (12.0, 17.0)]
    for i in range(1, DOME_STEPS + 1):
        angle = math.pi / 2 * i / DOME_STEPS
        points.append((12.0 * math.cos(angle) if i < DOME_STEPS else 0.0, 17.0 + 12.0 * math.sin(angle)))
    return points


def vertex(radius, z, sector):
    angle = 2 * math.pi * (sector % SECTORS) / SECTORS
    return (CENTRE[0] + radius * math.cos(angle), CENTRE[1] + radius * math.sin(angle), z)


def facets():
    ring = profile()
    for (ra, za), (rb, zb) in zip(ring, ring[1:]):
        for j in range(SECTORS):
            a0, a1 = vertex(ra, za, j), vertex(ra, za, j + 1)
            b0, b1 = vertex(rb, zb, j), vertex(rb, zb, j + 1)
            if ra > 0 or rb > 0:
                if rb > 0:
                    yield (a0, b1, b0)
                if ra > 0:
                    yield (a0, a1, b1)


def normal(a, b, c):
    u = [b[i] - a[i] for i in range(3)]
    w = [c[i] - a[i] for i in range(3)]
    n = (u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0])
    length = math.sqrt(sum(x * x for x in n))
    return tuple(x / length for x in n)


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    target = argv[1] if len(argv) > 1 else os.path.join(here, "..", "samples", "mushroom.stl")
    body = bytearray()
    count = 0
    for a, b, c in facets():
        body += struct.pack("<3f", *normal(a, b, c))
        for v in (a, b, c):
            body += struct.pack("<3f", *v)
        body += b"\0\0"
        count += 1
    header = b"Vorpex sample part: mushroom".ljust(80, b"\0")
    with open(target, "wb") as out:
        out.write(header + struct.pack("<I", count) + body)
    print(f"{target}: {count} facets")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
