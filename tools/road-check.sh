#!/bin/sh
# The end-to-end check of the generator: VorpexCMD runs, judged on the files
# they wrote by vorpex_check (bench preset).
#
#   tools/road-check.sh [build/bench] [samples/default.vorpex_par] [work folder]
#
# Inputs (made in the work folder): the torus of vorpex_parts --write-torus
# flat on the platform and lifted 5 mm, a mushroom (a stem with an
# overhanging cap), and the bunny that the Debian package prusa-slicer
# ships (/usr/share/PrusaSlicer/shapes/bunny.stl), lifted 5 mm; then SLC
# copies of each, as the job slices them (vorpex_check --save-slices).
# Runs per input: powder without suction or edge thickness (faces) into STL,
# SLC, SLI, CLI, a 17-file SLC split (.slc.zip) and NES; the default
# (resin) parameter file (beams, reinforcement) into STL, SLC, SLI, a
# 17-file CLI split and NES; the resin file with a baseplate and a
# no-support zone given as STL into STL, SLC and NES; the SLC copies with
# both parameter sets. (A NES output gives the checker the contact tips the
# reinforcement adds, which the point file does not hold.)
# The variants of the parameter file are written by vorpex_param_set.
# Every run goes through VorpexCMD with -mc:1, -mc:2 and -mc:8, each
# writing its point file (-t), and once more with -r reusing the point file
# of the -mc:2 run; the outputs (split zips unpacked) must be the same bytes
# in all four, and the run log of the last must say that the points were
# reused. vorpex_check then judges the -mc:1 run's files (sizes, admesh,
# no STL facet without area or facing up on the lowest plane, no closed
# piece of a solid STL facing inward, read-back, every slice layer against
# the solid STL's section, support area inside the part, down-facing
# cover). Prints one
# line per run: input, run, VorpexCMD's exit status, check, the largest
# support area inside the part shrunk by MarginToPart in one layer, the
# worst down-facing distance to a support point in influence radii; every
# run's lines are in out/<input>/<run>/log.txt.
# Exit status: 0 when every run passed.
set -u
BUILD=${1:-build/bench}
PARAMS=${2:-samples/default.vorpex_par}
WORK=${3:-$(mktemp -d)}
mkdir -p "$WORK" && chmod 700 "$WORK"
BUILD=$(realpath "$BUILD") && PARAMS=$(realpath "$PARAMS") && WORK=$(realpath "$WORK") || exit 100
CMD=$BUILD/bin/VorpexCMD
CHECK=$BUILD/bench/vorpex_check
PARAM_SET=$BUILD/bench/vorpex_param_set
PARTS=$BUILD/bench/vorpex_parts
for program in "$CMD" "$CHECK" "$PARAM_SET" "$PARTS"; do
  [ -x "$program" ] || { echo "road-check: $program is not built (cmake --build --preset bench)" >&2; exit 100; }
done
BUNNY=/usr/share/PrusaSlicer/shapes/bunny.stl
POWDER="Material/Type=Powder MaxSuctionPressure=0 EdgeThickness=0"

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
"$PARTS" --write-torus torus_lifted.stl 4000 >/dev/null || exit 100
admesh --translate=45,45,0 -b torus_flat.stl torus_lifted.stl >/dev/null || exit 100
# Stem 8 mm wide and 15 mm high, cap 30 mm wide and 5 mm thick.
lathe mushroom.stl 100 100 48 0,0 4,0 4,15 15,15 15,20 0,20 || exit 100
admesh --translate=50,50,5 -b bunny.stl "$BUNNY" >/dev/null || exit 100
# The no-support zone: the half x < 100 mm of the part's footprint.
box zone.stl 0 0 0 100 300 300 || exit 100
# The parameter variants; "_none": without a foundation.
"$PARAM_SET" "$PARAMS" powder.vorpex_par $POWDER || exit 100
"$PARAM_SET" "$PARAMS" powder_none.vorpex_par $POWDER FoundationType=None || exit 100
"$PARAM_SET" "$PARAMS" resin_none.vorpex_par FoundationType=None || exit 100
"$PARAM_SET" "$PARAMS" baseplate.vorpex_par FoundationType=Baseplate || exit 100

# The files a run wrote into dir, for the checker and the comparison: a
# split zip unpacked (it holds the folder of its name without ".zip").
unpacked() {  # dir destinations...
  dir=$1; shift
  for d in "$@"; do
    case $d in
      *.zip) rm -rf "$dir/${d%.zip}" && unzip -q "$dir/$d" -d "$dir" && echo "$dir/${d%.zip}" ;;
      *) echo "$dir/$d" ;;
    esac
  done
}

failed=0
RESULTS=results.txt
: > "$RESULTS"
# PLATE: the baseplate destination's name (empty: none); ZONE: the
# no-support zone (empty: none); SAVE: where the checker saves the part's layers.
run() {  # name input label parameter_file destinations...
  name=$1; input=$2; label=$3; params=$4; shift 4
  out="$WORK/out/$name/$label"
  rm -rf "$out" && mkdir -p "$out"
  log="$out/log.txt"
  : > "$log"
  start=$(date +%s.%N)
  code=0
  for pass in 1 2 8 reuse; do
    dir="$out/$pass"
    mkdir -p "$dir"
    dests=$(for d in "$@"; do echo "$dir/$d"; done)
    if [ "$pass" = reuse ]; then points="-r:$out/2/points.vorpex_pnts" cores=-mc:2
    else points="-t:$dir/points.vorpex_pnts" cores=-mc:$pass; fi
    echo "VorpexCMD $params $input $(echo $dests) $points${PLATE:+ -ob:$dir/$PLATE}${ZONE:+ -ns:$ZONE} $cores" >> "$log"
    # shellcheck disable=SC2086
    "$CMD" "$params" "$input" $dests "$points" ${PLATE:+"-ob:$dir/$PLATE"} ${ZONE:+"-ns:$ZONE"} "$cores" \
      "-l:$dir/log.xml" >> "$log" 2>&1
    result=$?
    [ "$result" = 0 ] || code=$result
    echo "result $result" >> "$log"
  done
  files=$(unpacked "$out/1" "$@" ${PLATE:+"$PLATE"})
  ok=1
  for pass in 2 8 reuse; do
    same=identical
    unpacked "$out/$pass" "$@" >/dev/null
    for f in $files; do
      diff -rq "$f" "$out/$pass/${f#$out/1/}" >/dev/null 2>&1 || same=DIFFER
    done
    if [ "$pass" = reuse ]; then
      reused=$(iconv -f UTF-16 -t UTF-8 "$out/reuse/log.xml" 2>/dev/null | grep -c "<PointCalculationsReused>true<")
      [ "$reused" -ge 1 ] && word=reused || { word="NOT reused"; ok=0; }
      echo "check: point cache $word: bytes $same" >> "$log"
    else
      cmp -s "$out/1/points.vorpex_pnts" "$out/$pass/points.vorpex_pnts" 2>/dev/null || same=DIFFER
      echo "check: $pass threads: bytes $same" >> "$log"
    fi
    [ "$same" = identical ] || ok=0
  done
  # shellcheck disable=SC2046,SC2086
  "$CHECK" "$input" "$params" "$out/1/points.vorpex_pnts" ${ZONE:+--zones} ${PLATE:+--baseplate "$out/1/$PLATE"} \
    ${SAVE:+--save-slices "$SAVE"} $(unpacked "$out/1" "$@") >> "$log" 2>&1 || ok=0
  end=$(date +%s.%N)
  [ "$code" = 0 ] || ok=0
  # The geometry checks' figures: the largest support area inside the
  # shrunk part in one layer (mm2; "-" for faces), and the worst distance
  # of a down-facing cell to its nearest support point, in influence radii.
  inside=$(sed -n 's/.*largest intruding area \([0-9.]*\) mm2.*/\1/p' "$log")
  cover=$(sed -n 's/.*worst distance \([0-9.a-z]*\) x radius.*/\1/p' "$log")
  printf '%-14s %-10s result %3s  check %s  inside %6s mm2  cover %5s  %6.1f s  %s\n' "$name" "$label" "$code" \
    "$([ "$ok" = 1 ] && echo passed || echo FAILED)" "${inside:--}" "${cover:--}" \
    "$(awk "BEGIN { print $end - $start }")" "$log" | tee -a "$RESULTS"
  [ "$ok" = 1 ] || failed=1
}

# Parts that rest on the platform leave no room for a grid foundation
# (result 9): they run without a foundation.
for part in torus_flat torus_lifted mushroom bunny; do
  case $part in
    torus_flat|mushroom) powder=powder_none.vorpex_par resin=resin_none.vorpex_par ;;
    *) powder=powder.vorpex_par resin=$PARAMS ;;
  esac
  PLATE= ZONE= SAVE="$WORK/$part.slc"
  run "$part" "$part.stl" powder "$powder" \
    supports.stl supports.slc supports.sli supports.cli split.slc.zip supports.nes
  SAVE=
  run "$part" "$part.stl" resin "$resin" supports.stl supports.slc supports.sli split.cli.zip supports.nes
  PLATE=plate.stl ZONE="$WORK/zone.stl"
  run "$part" "$part.stl" baseplate baseplate.vorpex_par supports.stl supports.slc supports.nes
  PLATE= ZONE=
  run "$part.slc" "$part.slc" powder "$powder" supports.stl supports.slc split.sli.zip
  run "$part.slc" "$part.slc" resin "$resin" supports.stl supports.cli supports.nes
done
exit $failed
