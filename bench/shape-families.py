#!/usr/bin/env python3
"""Generated shapes for the memory check's bisections (bench/memory-check-bisect.py):
walls with shelves standing off them and seeded families of shapes whose memory lies
where the check's terms are weakest.

Every shape is a list of closed shells, their facets outward, in mm, within
samples/default.vorpex_par's envelope, from z 5 mm up.

Named shapes:
  shelves   a wall 100 x 3 x 300 mm (x 50-150, y 50-53, z 5-305) with 80
            plates 24 x 30 x 1 mm standing 0.5 mm off its face (y 53.5-83.5),
            plate k in column k % 4 (x 50.5 + 25 (k % 4) to 24 mm further), its
            underside at z 8.6 + 3.6 k
  shelves2  the same wall and 80 plates, 40 on each side: plate k on the far
            side (y 53.5-83.5) for even k, the near side (y 19.5-49.5) for odd
            k, in column (k // 2) % 4, its underside at z 8.6 + 3.6 k
  shelves40 the wall of "shelves" 150 mm high (z 5-155) with its first 40
            plates
  field     a field of 40 x 40 cubes of 1 mm, 4 mm apart (x 20-177, y 20-177),
            all at z 20-21 mm: 1600 undersides on one level
  shelves3  a wall 300 x 3 x 500 mm (x 50-350, y 50-53, z 5-505) with 120
            plates 48 x 50 x 1 mm 0.5 mm off its face (y 53.5-103.5), plate k
            in column k % 6 (x 51 + 50 (k % 6) to 48 mm further), its
            underside at z 8.6 + 3.6 k
  lifted-Z  a plate 10 x 10 x 2 mm (x 95-105, y 95-105) at z Z to Z + 2
            mm: a tall lattice of many cells under a part of a few layers
  cubes-AxB A x B cubes of 3.3 mm, 6.7 mm apart (from x 20, y 20), all at
            z 5-8.3 mm: many undersides on one level; cubes-AxB-Z the same
            at z Z to Z + 3.3 mm
  shelves-N the wall of "shelves" 3.75 N mm high (z 5 to 5 + 3.75 N) with
            its first N plates (shelves40 is shelves-40)
  posts-AxB A x B posts 1 mm square and 195 mm high, 4 mm apart (from x 20,
            y 20), from z 5 mm: many contours on every layer

Families, one shape for each seed, its kind the seed modulo 4, its sizes and
counts drawn from random.Random(seed):
  walls     a wall with 10 to 120 plates (shelves) off one or both faces, in
            1 to 6 columns, at a pitch of 2.5 to 8 mm
  islands   a field of 4 to 400 small boxes (1 to 6 mm) at 1 to 40 heights
  shells    a hemispherical or shallow shell, or a hood (a box open below)
  towers    1 to 100 towers 1 to 4 mm square, 40 to 600 mm high
Named "family-SEED" (e.g. family-17). The fit family is seeds 1 to 24, the
held-out family seeds 1001 to 1024.

A third family draws the kinds the first two seldom or never draw, its kind
the seed modulo 5, its sizes and counts from random.Random(seed):
  field     A x B islands on one level (A and B 4 to 24, fewer where its
            room holds fewer), cubes or posts 1 to 6 mm across, 1 to 8 mm
            apart, posts up to 40 mm high, their undersides at z 5 to 60 mm
  shelfwall a wall with 8 to 80 plates 8 to 40 mm wide and deep off one or
            both faces, each 3 to 25 mm over the plate below it in its
            column, in as many columns (1 to 8) as keep the wall under
            500 mm (fewer plates where its room holds fewer columns)
  lifted    1 to 4 plates 5 to 40 mm across and 1 to 3 mm thick, each at
            its own z from 100 to 700 mm
  levels    2 to 6 fields of 3 x 3 to 16 x 16 islands over the same area,
            each level 1 to 40 mm over the tops of the one below, the
            islands of a level over those below or between them
  mixture   2 or 3 of the four kinds above, each in its own 160 mm square
Named "kinds-SEED"; the family is seeds 2001 to 2060 (kinds-2001 ...).
Every kind keeps to x and y 20 to 360 mm and z 5 to 705 mm.

    python3 bench/shape-families.py NAME TARGET.stl   writes one shape
    python3 bench/shape-families.py --list fit|held|kinds
                                                      prints the family's names and kinds
    python3 bench/shape-families.py --check fit|held|kinds|NAME ...
        reads back every shape of the families and names given and counts,
        apart from how they were made: edges not met once each way by
        another facet, shells of no outward volume, shells whose bounding boxes
        overlap, and shapes outside x and y 0 to 400 mm, z 5 to 705 mm;
        exit 1 when any is found
"""

import math
import random
import re
import struct
import sys


def box(x0, y0, z0, x1, y1, z1):
    """The twelve outward-facing triangles of a box."""
    v = [(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0), (x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)]
    faces = [(0, 2, 1), (0, 3, 2), (4, 5, 6), (4, 6, 7), (0, 1, 5), (0, 5, 4), (1, 2, 6), (1, 6, 5), (2, 3, 7),
             (2, 7, 6), (3, 0, 4), (3, 4, 7)]
    return [tuple(v[i] for i in f) for f in faces]


def spherical_cap(centre, outer, inner, depth, foot, steps, sectors):
    """A shell of a sphere cut `depth` below its outer top (a hemisphere
    when depth is the outer radius), its lowest point at z `foot`; as
    SphericalShell of mesh/tests/support/StlFixtures.h makes it."""
    rim = math.acos((outer - depth) / outer)
    middle = foot - inner * math.cos(rim)
    profile = [(inner * math.sin(rim * i / steps), middle + inner * math.cos(rim * i / steps))
               for i in range(steps + 1)]
    profile += [(outer * math.sin(rim * i / steps), middle + outer * math.cos(rim * i / steps))
                for i in range(steps, -1, -1)]
    profile[0], profile[-1] = (0.0, profile[0][1]), (0.0, profile[-1][1])

    def vertex(radius, z, sector):
        angle = 2 * math.pi * (sector % sectors) / sectors
        return (centre[0] + radius * math.cos(angle), centre[1] + radius * math.sin(angle), z)

    facets = []
    for (ra, za), (rb, zb) in zip(profile, profile[1:]):
        for j in range(sectors):
            a0, a1, b0, b1 = vertex(ra, za, j), vertex(ra, za, j + 1), vertex(rb, zb, j), vertex(rb, zb, j + 1)
            if rb > 0:
                facets.append((a0, b1, b0))
            if ra > 0:
                facets.append((a0, a1, b1))
    return facets


def dome_shell(centre, outer, inner, foot, steps, sectors):
    """A hemispherical shell open at its rim, which stands at z `foot`."""
    return spherical_cap(centre, outer, inner, outer, foot, steps, sectors)


def hood(x0, y0, x1, y1, z0, z1, wall):
    """A box with walls `wall` thick and no bottom, its rim at z0: the box
    without its bottom, the box inside it turned inside out without its
    bottom, and the rim between them."""
    outer, inner = box(x0, y0, z0, x1, y1, z1), box(x0 + wall, y0 + wall, z0, x1 - wall, y1 - wall, z1 - wall)
    o = [(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0)]
    i = [(x0 + wall, y0 + wall, z0), (x1 - wall, y0 + wall, z0), (x1 - wall, y1 - wall, z0), (x0 + wall, y1 - wall, z0)]
    rim = [f for k in range(4) for f in ((o[k], i[k], i[(k + 1) % 4]), (o[k], i[(k + 1) % 4], o[(k + 1) % 4]))]
    return outer[2:] + [(c, b, a) for a, b, c in inner[2:]] + rim


def shelf_wall(wall, plates, plate, columns, pitch, sides, gap=0.5, first=8.6):
    """A wall (x0, y0, z0, x1, y1, z1) and `plates` plates (width along the
    wall, depth off it, thickness) standing `gap` off its faces: plate k in
    column c(k) of `columns` equal columns along the wall, its underside at
    z `first` + `pitch` k; with one side every plate off the far face (y1),
    with two the even ones off the far face and the odd ones off the near
    face (y0), in column (k // 2) % columns."""
    x0, y0, z0, x1, y1, z1 = wall
    width, depth, thickness = plate
    column = (x1 - x0) / columns
    facets = box(*wall)
    for k in range(plates):
        c = k % columns if sides == 1 else (k // 2) % columns
        left = x0 + c * column + (column - width) / 2
        bottom = first + pitch * k
        if sides == 1 or k % 2 == 0:
            near, far = y1 + gap, y1 + gap + depth
        else:
            near, far = y0 - gap - depth, y0 - gap
        facets += box(left, near, bottom, left + width, far, bottom + thickness)
    return facets


NAMED = {
    "shelves": lambda: shelf_wall((50, 50, 5, 150, 53, 305), 80, (24, 30, 1), 4, 3.6, 1),
    "shelves2": lambda: shelf_wall((50, 50, 5, 150, 53, 305), 80, (24, 30, 1), 4, 3.6, 2),
    "shelves3": lambda: shelf_wall((50, 50, 5, 350, 53, 505), 120, (48, 50, 1), 6, 3.6, 1),
    "shelves40": lambda: shelf_wall((50, 50, 5, 150, 53, 155), 40, (24, 30, 1), 4, 3.6, 1),
    "field": lambda: [f for i in range(40) for j in range(40)
                      for f in box(20 + 4 * i, 20 + 4 * j, 20, 21 + 4 * i, 21 + 4 * j, 21)],
}

KINDS = ["walls", "islands", "shells", "towers"]
FIT = range(1, 25)
HELD = range(1001, 1025)


def walls(r):
    length = r.uniform(40, 300)
    columns = r.randint(1, 6)
    width = min(r.uniform(8, 50), length / columns - 1)
    depth = r.uniform(8, 50)
    sides = r.choice([1, 2])
    plates = r.randint(10, 120)
    pitch = r.uniform(2.5, 8)
    thickness = r.choice([0.6, 1.0, 1.5, 2.0])
    height = min(plates * pitch + 10, 500)
    plates = min(plates, int((height - 10) / pitch))
    y0 = 60 if sides == 1 else 60 + depth + 1
    wall = (20, y0, 5, 20 + length, y0 + r.uniform(2, 5), 5 + height)
    return shelf_wall(wall, plates, (width, depth, thickness), columns, pitch, sides, r.uniform(0.3, 1.0))


def islands(r):
    size = r.uniform(1, 6)
    across = r.randint(2, 20)
    along = r.randint(2, 20)
    spacing = size + r.uniform(2, 12)
    heights = r.randint(1, 40)
    rise = r.uniform(size + 0.5, size + 8)
    step = r.randint(1, 12)
    facets = []
    for i in range(across):
        for j in range(along):
            z = 5 + rise * ((step * i + 3 * j) % heights)
            x, y = 20 + spacing * i, 20 + spacing * j
            facets += box(x, y, z, x + size, y + size, z + size)
    return facets


def shells(r):
    choice = r.randint(0, 2)
    outer = r.uniform(20, 140)
    thickness = r.uniform(1.5, 6)
    centre = (20 + outer, 20 + outer)
    if choice == 0:
        return dome_shell(centre, outer, outer - thickness, 5 + r.uniform(0, 30), 40, 160)
    if choice == 1:
        return spherical_cap(centre, outer, outer - thickness, r.uniform(10, outer * 0.6), 5 + r.uniform(0, 40),
                             16, 64)
    width, deep, high = r.uniform(30, 250), r.uniform(30, 250), r.uniform(20, 150)
    foot = 5 + r.uniform(0, 40)
    return hood(20, 20, 20 + width, 20 + deep, foot, foot + high, thickness)


def towers(r):
    count = r.choice([1, 1, 2, 4, 9, 16, 36, 64, 100])
    side = r.uniform(1, 4)
    spacing = side + r.uniform(2, 10)
    tallest = r.uniform(40, 600)
    across = int(math.ceil(math.sqrt(count)))
    facets = []
    for k in range(count):
        x, y = 20 + spacing * (k % across), 20 + spacing * (k // across)
        high = tallest * r.uniform(0.5, 1.0) if count > 1 else tallest
        foot = 5 + r.uniform(0, 20)
        facets += box(x, y, foot, x + side, y + side, foot + high)
    return facets


def family_shape(seed):
    """(kind, facets) of the family's shape for `seed`."""
    kind = KINDS[seed % len(KINDS)]
    return kind, {"walls": walls, "islands": islands, "shells": shells, "towers": towers}[kind](random.Random(seed))


KINDS3 = ["field", "shelfwall", "lifted", "levels", "mixture"]
KINDS3_SEEDS = range(2001, 2061)


def kinds_field(r, x0, y0, room):
    """A x B cubes or posts on one level, as many as fit in `room` mm."""
    size = r.uniform(1, 6)
    spacing = size + r.uniform(1, 8)
    fit = max(1, int((room - size) // spacing) + 1)
    across, along = min(r.randint(4, 24), fit), min(r.randint(4, 24), fit)
    high = size if r.random() < 0.5 else r.uniform(size, 40)
    z = r.uniform(5, 60)
    return [f for i in range(across) for j in range(along)
            for f in box(x0 + spacing * i, y0 + spacing * j, z, x0 + spacing * i + size, y0 + spacing * j + size,
                         z + high)]


def kinds_shelfwall(r, x0, y0, room):
    """A wall with 8 to 80 plates stacked 3 to 25 mm apart in each column."""
    plates = r.randint(8, 80)
    gap = r.uniform(3, 25)
    width, depth = r.uniform(8, 40), r.uniform(8, 40)
    thickness = r.choice([0.6, 1.0, 1.5, 2.0])
    sides = r.choice([1, 2])
    off = r.uniform(0.3, 1.0)
    margin = r.uniform(1, 6)
    columns = min(max(r.randint(1, 4), math.ceil(plates * gap / 480)), 8)
    columns = max(1, min(columns, int(room // (width + margin))))
    plates = min(plates, columns * int(480 // gap))
    # Plates over each other in a column come `columns` plates apart with one
    # side, 2 `columns` apart with two.
    pitch = gap / (columns * sides)
    first = 5 + r.uniform(2, 15)
    top = first + pitch * (plates - 1) + thickness + r.uniform(1, 10)
    near = y0 + (depth + off + 1 if sides == 2 else 0)
    wall = (x0, near, 5, x0 + columns * (width + margin), near + r.uniform(2, 5), top)
    return shelf_wall(wall, plates, (width, depth, thickness), columns, pitch, sides, off, first)


def kinds_lifted(r, x0, y0, room):
    """1 to 4 small plates side by side, each at its own height."""
    facets, x = [], x0
    for _ in range(r.choice([1, 1, 1, 2, 3, 4])):
        wide, deep = r.uniform(5, 40), r.uniform(5, 40)
        if x + wide > x0 + room:
            break
        z = r.uniform(100, 700)
        facets += box(x, y0, z, x + wide, y0 + deep, z + r.uniform(1, 3))
        x += wide + r.uniform(5, 30)
    return facets


def kinds_levels(r, x0, y0, room):
    """2 to 6 fields of islands stacked over the same area."""
    facets, z = [], r.uniform(5, 30)
    between = r.random() < 0.5
    for _ in range(r.randint(2, 6)):
        size = r.uniform(1, 6)
        spacing = size + r.uniform(1, 8)
        fit = max(1, int((room - size - spacing / 2) // spacing) + 1)
        across, along = min(r.randint(3, 16), fit), min(r.randint(3, 16), fit)
        high = size if r.random() < 0.5 else r.uniform(size, 20)
        shift = spacing / 2 if between and facets else 0
        facets += [f for i in range(across) for j in range(along)
                   for f in box(x0 + shift + spacing * i, y0 + shift + spacing * j, z,
                                x0 + shift + spacing * i + size, y0 + shift + spacing * j + size, z + high)]
        z += high + r.uniform(1, 40)
        if z > 640:
            break
    return facets


KINDS3_MAKERS = {"field": kinds_field, "shelfwall": kinds_shelfwall, "lifted": kinds_lifted, "levels": kinds_levels}


def kinds_mixture(r):
    """2 or 3 of the other kinds, each in its own square of 160 mm."""
    facets = []
    for x0, y0 in [(20, 20), (200, 20), (20, 200)][:r.choice([2, 3])]:
        facets += KINDS3_MAKERS[r.choice(KINDS3[:4])](r, x0, y0, 160)
    return facets


def kinds_shape(seed):
    """(kind, facets) of the third family's shape for `seed`."""
    kind = KINDS3[seed % len(KINDS3)]
    r = random.Random(seed)
    return kind, kinds_mixture(r) if kind == "mixture" else KINDS3_MAKERS[kind](r, 20, 20, 340)


def grid_of_boxes(across, along, size, spacing, z0, z1):
    return [f for i in range(across) for j in range(along)
            for f in box(20 + spacing * i, 20 + spacing * j, z0, 20 + spacing * i + size, 20 + spacing * j + size, z1)]


def sized_shape(name):
    """The facets of lifted-Z, shelves-N, cubes-AxB(-Z) or posts-AxB; None
    for another name."""
    found = re.fullmatch(r"lifted-(\d+)", name)
    if found:
        z = int(found.group(1))
        return box(95, 95, z, 105, 105, z + 2)
    found = re.fullmatch(r"shelves-(\d+)", name)
    if found:
        plates = int(found.group(1))
        return shelf_wall((50, 50, 5, 150, 53, 5 + 3.75 * plates), plates, (24, 30, 1), 4, 3.6, 1)
    found = re.fullmatch(r"(cubes|posts)-(\d+)x(\d+)(?:-(\d+))?", name)
    if found is None or (found.group(1) == "posts" and found.group(4)):
        return None
    across, along = int(found.group(2)), int(found.group(3))
    if found.group(1) == "cubes":
        z = int(found.group(4) or 5)
        return grid_of_boxes(across, along, 3.3, 6.7, z, z + 3.3)
    return grid_of_boxes(across, along, 1, 4, 5, 200)


def shape(name):
    """The facets of a named shape or of "family-SEED"; None for another name."""
    if name in NAMED:
        return NAMED[name]()
    sized = sized_shape(name)
    if sized is not None:
        return sized
    if name.startswith("family-") and name[7:].isdigit():
        return family_shape(int(name[7:]))[1]
    if name.startswith("kinds-") and name[6:].isdigit():
        return kinds_shape(int(name[6:]))[1]
    return None


def family(which):
    """The names of the fit, held-out or third family."""
    if which == "kinds":
        return ["kinds-%d" % seed for seed in KINDS3_SEEDS]
    return ["family-%d" % seed for seed in (FIT if which == "fit" else HELD)]


def write_facets(facets, target, header=b"generated by shape-families"):
    with open(target, "wb") as out:
        out.write(header.ljust(80, b"\0") + struct.pack("<I", len(facets)))
        for facet in facets:
            out.write(struct.pack("<12fxx", 0.0, 0.0, 0.0, *facet[0], *facet[1], *facet[2]))


def shape_faults(facets):
    """(shells, open or doubled edges, shells of no outward volume, pairs of
    shells whose bounding boxes overlap, whether it leaves the room), with
    vertices matched to 0.1 micrometre."""
    def point(vertex):
        return tuple(round(c, 4) for c in vertex)

    edges = {}
    for facet in facets:
        a, b, c = (point(v) for v in facet)
        for edge in ((a, b), (b, c), (c, a)):
            edges[edge] = edges.get(edge, 0) + 1
    bad = sum(1 for (p, q), n in edges.items() if n != 1 or edges.get((q, p)) != 1)
    parent = {}

    def root(p):
        while parent.setdefault(p, p) != p:
            parent[p] = parent[parent[p]]
            p = parent[p]
        return p

    for facet in facets:
        first = root(point(facet[0]))
        for vertex in facet[1:]:
            parent[root(point(vertex))] = first
    volume, bounds = {}, {}
    for facet in facets:
        (x1, y1, z1), (x2, y2, z2), (x3, y3, z3) = facet
        shell = root(point(facet[0]))
        volume[shell] = volume.get(shell, 0.0) + (x1 * (y2 * z3 - z2 * y3) - y1 * (x2 * z3 - z2 * x3) +
                                                  z1 * (x2 * y3 - y2 * x3)) / 6
        low, high = bounds.setdefault(shell, ([math.inf] * 3, [-math.inf] * 3))
        for vertex in facet:
            for k in range(3):
                low[k], high[k] = min(low[k], vertex[k]), max(high[k], vertex[k])
    inward = sum(1 for v in volume.values() if v <= 0)
    ordered = sorted(bounds.values())
    overlaps = 0
    for i, (low, high) in enumerate(ordered):
        for other_low, other_high in ordered[i + 1:]:
            if other_low[0] >= high[0]:
                break
            overlaps += all(other_low[k] < high[k] and low[k] < other_high[k] for k in range(3))
    outside = any(low[0] < 0 or low[1] < 0 or low[2] < 5 or high[0] > 400 or high[1] > 400 or high[2] > 705
                  for low, high in bounds.values())
    return len(volume), bad, inward, overlaps, outside


def check(names):
    found = 0
    for name in names:
        shells, bad, inward, overlaps, outside = shape_faults(shape(name))
        faulty = bad or inward or overlaps or outside
        found += bool(faulty)
        print("%-14s %5d shells  %d edge faults  %d inward  %d overlapping  %s%s" % (
            name, shells, bad, inward, overlaps, "outside" if outside else "inside", "  FAULTY" if faulty else ""))
    print("%d shapes, %d faulty" % (len(names), found))
    return 1 if found else 0


def main(argv):
    if len(argv) >= 3 and argv[1] == "--check":
        names = [n for arg in argv[2:] for n in (family(arg) if arg in ("fit", "held", "kinds") else [arg])]
        if any(shape(n) is None for n in names):
            sys.stderr.write(__doc__)
            return 2
        return check(names)
    if len(argv) == 3 and argv[1] == "--list" and argv[2] in ("fit", "held", "kinds"):
        for name in family(argv[2]):
            seed = int(name.split("-")[1])
            print(name, KINDS3[seed % len(KINDS3)] if argv[2] == "kinds" else KINDS[seed % len(KINDS)])
        return 0
    if len(argv) != 3 or shape(argv[1]) is None:
        sys.stderr.write(__doc__)
        return 2
    write_facets(shape(argv[1]), argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
