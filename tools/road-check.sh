#!/bin/sh
# The support engine's end-to-end check through vorpex_road (bench preset).
#
#   tools/road-check.sh [build/bench/bench/vorpex_road] [samples/default.vorpex_par] [work folder]
#
# Inputs (made in the work folder): the road's torus flat on the platform
# and lifted 5 mm, a mushroom (a stem with an overhanging cap), and the
# bunny that the Debian package prusa-slicer ships
# (/usr/share/PrusaSlicer/shapes/bunny.stl), lifted 5 mm; then
# SLC copies of each, as the road slices them.
# Runs per input: powder without suction or edge thickness (faces) into STL,
# SLC, SLI, CLI, a 17-file SLC split and NES; the default (resin) parameter
# file (beams, reinforcement) into STL, SLC, a 17-file CLI split and NES;
# the resin file with a baseplate and a no-support zone given as STL; the
# SLC copies with both parameter sets. Every run uses --check (sizes,
# admesh, no STL facet without area or facing up on the lowest plane,
# read-back, 1/2/8 threads, point cache reuse, support area inside the
# part, down-facing cover) and prints its stages. Prints one line per
# run: input, run, result code, check, the largest support area inside the
# part shrunk by MarginToPart in one layer, the worst down-facing distance
# to a support point in influence radii.
# Exit status: 0 when every run passed.
set -u
ROAD=${1:-build/bench/bench/vorpex_road}
PARAMS=${2:-samples/default.vorpex_par}
WORK=${3:-$(mktemp -d)}
mkdir -p "$WORK" && chmod 700 "$WORK"
ROAD=$(realpath "$ROAD") && PARAMS=$(realpath "$PARAMS") && WORK=$(realpath "$WORK") || exit 100
BUNNY=/usr/share/PrusaSlicer/shapes/bunny.stl
POWDER="--set Material/Type=Powder --set MaxSuctionPressure=0 --set EdgeThickness=0"

# A binary STL written by python: a lathe of the profile (r, z) pairs
# around the axis at (cx, cy), n segments, facets facing outward.
lathe() {
  python3 - "$@" <<'PY'
import math, struct, sys
out, cx, cy, n = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
prof = [tuple(map(float, p.split(','))) for p in sys.argv[5:]]
tris = []
def pt(r, z, k):
    a = 2 * math.pi * k / n
    return (cx + r * math.cos(a), cy + r * math.sin(a), z)
for (r1, z1), (r2, z2) in zip(prof, prof[1:]):
    for k in range(n):
        a, b = pt(r1, z1, k), pt(r1, z1, k + 1)
        c, d = pt(r2, z2, k), pt(r2, z2, k + 1)
        if r1 > 0: tris.append((a, b, d))
        if r2 > 0: tris.append((a, d, c))
with open(out, 'wb') as f:
    f.write(b'lathe'.ljust(80, b' '))
    f.write(struct.pack('<I', len(tris)))
    for t in tris:
        f.write(struct.pack('<3f', 0, 0, 0))
        for p in t: f.write(struct.pack('<3f', *p))
        f.write(b'\0\0')
PY
}

# A box as a binary STL (min corner, max corner).
box() {
  python3 - "$@" <<'PY'
import struct, sys
out = sys.argv[1]; x0, y0, z0, x1, y1, z1 = map(float, sys.argv[2:8])
v = [(x, y, z) for z in (z0, z1) for y in (y0, y1) for x in (x0, x1)]
q = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
tris = [t for a, b, c, d in q for t in ((a, b, c), (a, c, d))]
with open(out, 'wb') as f:
    f.write(b'box'.ljust(80, b' ')); f.write(struct.pack('<I', len(tris)))
    for t in tris:
        f.write(struct.pack('<3f', 0, 0, 0))
        for i in t: f.write(struct.pack('<3f', *v[i]))
        f.write(b'\0\0')
PY
}

cd "$WORK" || exit 100
"$ROAD" --write-torus torus_lifted.stl 4000 >/dev/null || exit 100
admesh --translate=45,45,0 -b torus_flat.stl torus_lifted.stl >/dev/null || exit 100
# Stem 8 mm wide and 15 mm high, cap 30 mm wide and 5 mm thick.
lathe mushroom.stl 100 100 48 0,0 4,0 4,15 15,15 15,20 0,20 || exit 100
admesh --translate=50,50,5 -b bunny.stl "$BUNNY" >/dev/null || exit 100
# The no-support zone: the half x < 100 mm of the part's footprint.
box zone.stl 0 0 0 100 300 300 || exit 100

failed=0
RESULTS=results.txt
: > "$RESULTS"
run() {  # name input label options...
  name=$1; input=$2; label=$3; shift 3
  out="$WORK/out/$name/$label"
  mkdir -p "$out"
  start=$(date +%s.%N)
  "$ROAD" "$input" "$PARAMS" "$out" --threads 2 --cache "$out/points.cache" "$@" --check > "$out/log.txt" 2>&1
  code=$?
  end=$(date +%s.%N)
  check=$(grep -c "^check: passed" "$out/log.txt")
  # The geometry checks' figures: the largest support area inside the
  # shrunk part in one layer (mm2; "-" for faces), and the worst distance
  # of a down-facing cell to its nearest support point, in influence radii.
  inside=$(sed -n 's/.*largest intruding area \([0-9.]*\) mm2.*/\1/p' "$out/log.txt")
  cover=$(sed -n 's/.*worst distance \([0-9.a-z]*\) x radius.*/\1/p' "$out/log.txt")
  printf '%-14s %-10s result %3s  check %s  inside %6s mm2  cover %5s  %6.1f s  %s\n' "$name" "$label" "$code" \
    "$([ "$check" = 1 ] && echo passed || echo FAILED)" "${inside:--}" "${cover:--}" \
    "$(awk "BEGIN { print $end - $start }")" "$out/log.txt" | tee -a "$RESULTS"
  [ "$code" = 0 ] && [ "$check" = 1 ] || failed=1
}

# Parts that rest on the platform leave no room for a grid foundation
# (result 9): they run without a foundation.
for part in torus_flat torus_lifted mushroom bunny; do
  case $part in
    torus_flat|mushroom) F="--set FoundationType=None" ;;
    *) F="" ;;
  esac
  run "$part" "$part.stl" powder $POWDER $F --save-slices "$WORK/$part.slc" \
    --output supports.stl --output supports.slc --output supports.sli --output supports.cli \
    --split split.slc --output supports.nes
  run "$part" "$part.stl" resin $F \
    --output supports.stl --output supports.slc --output supports.sli --split split.cli --output supports.nes
  run "$part" "$part.stl" baseplate --set FoundationType=Baseplate --zone "$WORK/zone.stl" \
    --baseplate "$WORK/out/$part/baseplate/plate.stl" --output supports.stl --output supports.slc
  run "$part.slc" "$part.slc" powder $POWDER $F --output supports.stl --output supports.slc --split split.sli
  run "$part.slc" "$part.slc" resin $F --output supports.stl --output supports.cli --output supports.nes
done
exit $failed
