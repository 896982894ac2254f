#!/bin/sh
# The figures of a build's solid outputs on STL parts, each moved so that
# its bounding box starts at x 20, y 20, z 5 mm (admesh --translate; with
# --in-place where it stands), with the default parameter file, into STL,
# SLC and CLI at once:
#
#   bench/solid-output-figures.sh [--in-place] [--old OLD_VorpexCMD] VorpexCMD vorpex_check work_folder part.stl...
#
# Per part one line: the support STL's closed pieces facing inward (count,
# their volume in mm3) and the worst layer difference between the STL's
# section and the CLI's layer (mm2), as vorpex_check measures them; and the
# check's verdict. With --old, the same run by the other program too, the
# same figures of its outputs, and whether each output is the same bytes;
# where not, the two STLs' facet counts and volumes (admesh). A run at -mc:1 must give the same bytes as
# the run with every core. Exit status 1 when a run or a check failed.
set -u
OLD= MOVE=--translate=20,20,5
if [ "${1:-}" = --in-place ]; then MOVE=; shift; fi
if [ "${1:-}" = --old ]; then OLD=$2; shift 2; fi
[ $# -ge 4 ] || { echo "usage: $0 [--in-place] [--old OLD_VorpexCMD] VorpexCMD vorpex_check work_folder part.stl..." >&2; exit 2; }
CMD=$(realpath "$1") CHECK=$(realpath "$2") WORK=$3
shift 3
PARAMS=$(realpath "$(dirname "$0")/../samples/default.vorpex_par")
mkdir -p "$WORK" && chmod 700 "$WORK" && WORK=$(realpath "$WORK") || exit 2

# Facets and volume of an STL as admesh reads it.
stl_figures() {
  admesh "$1" 2>/dev/null | awk '/Number of facets/ { f = $5 } /Volume/ { v = $NF } END { printf "%s facets, volume %s", f, v }'
}

# One run into dir (STL, SLC, CLI, the points file), with the cores option.
run() {  # program dir part [option]
  mkdir -p "$2"
  "$1" "$PARAMS" "$3" "$2/supports.stl" "$2/supports.slc" "$2/supports.cli" "-t:$2/points.vorpex_pnts" ${4:+"$4"} \
    "-l:$2/log.xml" >"$2/out.txt" 2>&1
}

# vorpex_check on a run in dir; prints its figures and verdict, status 1
# when the check failed.
check() {  # dir
  "$CHECK" "$PART" "$PARAMS" "$1/points.vorpex_pnts" "$1/supports.stl" "$1/supports.slc" "$1/supports.cli" \
    >"$1/check.txt" 2>&1
  verdict=$(tail -n 1 "$1/check.txt" | sed 's/^check: //')
  inward=$(sed -n 's/^check: pieces \([0-9]*\); facing inward \([0-9]*\) (volume \([-0-9.]*\) mm3).*/\2 of \1 pieces, \3 mm3/p' "$1/check.txt")
  worst=$(sed -n 's/^check: supports.cli against .*worst layer difference \([-0-9.e]*\) mm2 at z \([-0-9.e]*\).*/\1 mm2 at z \2/p' "$1/check.txt")
  printf 'inward %-28s worst CLI difference %-24s check %s' "$inward" "$worst" "$verdict"
  [ "$verdict" = passed ]
}

failed=0
for part in "$@"; do
  name=$(basename "$part" .stl)
  dir="$WORK/$name"
  rm -rf "$dir" && mkdir -p "$dir"
  PART=$dir/part.stl
  admesh $MOVE -b "$PART" "$part" >/dev/null 2>&1 || { echo "$name: admesh cannot write it"; failed=1; continue; }
  run "$CMD" "$dir/new" "$dir/part.stl" || { echo "$name: VorpexCMD failed ($?)"; failed=1; continue; }
  run "$CMD" "$dir/new1" "$dir/part.stl" -mc:1 || { echo "$name: VorpexCMD -mc:1 failed"; failed=1; }
  cores=identical
  for f in supports.stl supports.slc supports.cli; do cmp -s "$dir/new/$f" "$dir/new1/$f" || cores=DIFFER; done
  [ "$cores" = identical ] || failed=1
  printf '%-16s ' "$name"
  check "$dir/new" || failed=1
  printf '  -mc:1 %s\n' "$cores"
  [ -n "$OLD" ] || continue
  run "$OLD" "$dir/old" "$dir/part.stl" || { echo "$name: old VorpexCMD failed"; failed=1; continue; }
  printf '%-16s ' "  old program"
  check "$dir/old"
  echo
  for f in supports.stl supports.slc supports.cli; do
    if cmp -s "$dir/old/$f" "$dir/new/$f"; then
      echo "  $f: same bytes as the old program's"
    elif [ "$f" = supports.stl ]; then
      echo "  $f: old $(stl_figures "$dir/old/$f"); new $(stl_figures "$dir/new/$f")"
    else
      echo "  $f: differs from the old program's"
    fi
  done
done
exit $failed
