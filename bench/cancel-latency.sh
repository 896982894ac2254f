#!/bin/bash
# How long VorpexCMD takes to end after SIGTERM, stage by stage: the
# latency of a user's Cancel (the front end terminates the generator and
# kills it 10 s later).
#
#   bench/cancel-latency.sh [-b build folder] [-w folder] [-p parts] [-s stages]
#                           [-d delays] [-t seconds] [-o extension] VorpexCMD...
#
# Parts (-p, comma-separated; default mushroom16,million,high), written into
# the work folder (-w; default a new private temporary folder) with the
# tools of the bench preset's build folder (-b; default build/bench of this
# checkout):
#   mushroom16  samples/mushroom.stl scaled x16 (384 mm wide and high) and
#               moved to (100, 100, 80) mm; default parameters
#   million     vorpex_parts --write-mushroom with detail 4 (about 1.2 M
#               facets), scaled x4 (200 x 120 x 140 mm); default parameters
#   high        samples/mushroom.stl lifted to z 20 m; the parameter file's
#               MaxZ widened to 21 m (vorpex_param_set); a run of about an
#               hour, most of it in the lattice's passes
#   tinybeam    samples/mushroom.stl with the sample's parameter file whose
#               Machine/LaserBeamDiameter is -1e30 (vorpex_param_set -u; the
#               generator limits it to 0.0001 mm with a warning): the point
#               stage grows every layer in steps of the beam, minutes a layer,
#               and its stages show together from the start ("Generate
#               reusable info" names them all), so its delays count from
#               about the run's start
# Stages (-s, comma-separated; default all) as the run log names them:
#   Preparing input, Generate reusable info, Initiate grid, Classify
#   connections, Generate reinforcements, Generate Grid, Convert output.
# For every program, part, stage and delay (-d, seconds after the stage
# shows in the run log; default "0.1 0.5 2 5 15 30") one run gets SIGTERM:
# the seconds from the signal to its exit, and its exit status (5:
# cancelled). A stage that ends before the delay passes gives no figure; a
# stage not begun after -t seconds (default 1500) is given up, the run
# killed. Every run writes one output of the extension -o (default stl;
# slc, sli, cli, nes).
#
# Prints one line per run, then per program, part and stage the runs, the
# least, median and greatest seconds and any exit status other than 5,
# with the machine's load before and after each program's runs. Every line
# also goes to the work folder's cancel-latency.txt. Needs admesh, python3
# and the bench preset's vorpex_parts and vorpex_param_set. Two programs
# compare a build with one before a change, e.g.
#   bench/cancel-latency.sh -p mushroom16,million OLD/VorpexCMD build/bench/bin/VorpexCMD
#   bench/cancel-latency.sh -p high -s "Initiate grid,Classify connections,Generate Grid" -d "1 60" OLD NEW
#   bench/cancel-latency.sh -p tinybeam -s "Generate reusable info" -d "8 20 60 120 400" OLD NEW
# Exit status: 0 when every run that got the signal exited with 5.
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build/bench
WORK=
PARTS=mushroom16,million,high
STAGES="Preparing input,Generate reusable info,Initiate grid,Classify connections,Generate reinforcements,Generate Grid,Convert output"
DELAYS="0.1 0.5 2 5 15 30"
GIVE_UP=1500
EXTENSION=stl
while getopts b:w:p:s:d:t:o: option; do
  case $option in
    b) BUILD=$OPTARG ;;
    w) WORK=$OPTARG ;;
    p) PARTS=$OPTARG ;;
    s) STAGES=$OPTARG ;;
    d) DELAYS=$OPTARG ;;
    t) GIVE_UP=$OPTARG ;;
    o) EXTENSION=$OPTARG ;;
    *) exit 100 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: bench/cancel-latency.sh [options] VorpexCMD..." >&2; exit 100; }
PARTS_TOOL=$BUILD/bench/vorpex_parts
PARAM_SET=$BUILD/bench/vorpex_param_set
for program in "$PARTS_TOOL" "$PARAM_SET" "$@"; do
  [ -x "$program" ] || { echo "cancel-latency: $program is not built (cmake --build --preset bench)" >&2; exit 100; }
done
PARTS_TOOL=$(realpath "$PARTS_TOOL") && PARAM_SET=$(realpath "$PARAM_SET") || exit 100
PROGRAMS=()
for program in "$@"; do PROGRAMS+=("$(realpath "$program")"); done
[ -n "$WORK" ] || WORK=$(mktemp -d) || exit 100
mkdir -p "$WORK" && chmod 700 "$WORK" && cd "$WORK" || exit 100
RESULTS=$WORK/cancel-latency.txt
: > "$RESULTS"

say() { echo "$*" | tee -a "$RESULTS"; }

# The parts and their parameter files.
DEFAULT=$ROOT/samples/default.vorpex_par
make_part() {  # name
  case $1 in
    mushroom16)
      admesh --scale=16 --translate=100,100,80 -b mushroom16.stl "$ROOT/samples/mushroom.stl" >/dev/null ;;
    million)
      "$PARTS_TOOL" --write-mushroom million_base.stl 4 >/dev/null &&
        admesh --scale=4 --translate=100,100,20 -b million.stl million_base.stl >/dev/null &&
        rm -f million_base.stl ;;
    high)
      admesh --translate=28,28,20000 -b high.stl "$ROOT/samples/mushroom.stl" >/dev/null &&
        "$PARAM_SET" "$DEFAULT" high.vorpex_par RectangularBuildEnvelope/MaxZ=21000 ;;
    tinybeam)
      cp "$ROOT/samples/mushroom.stl" tinybeam.stl &&
        "$PARAM_SET" -u "$DEFAULT" tinybeam.vorpex_par Machine/LaserBeamDiameter=-1e30 ;;
    *) echo "cancel-latency: no part \"$1\"" >&2; return 1 ;;
  esac
}
parameters_of() {
  case $1 in
    high | tinybeam) echo "$WORK/$1.vorpex_par" ;;
    *) echo "$DEFAULT" ;;
  esac
}

# The active stages the run log names (UTF-16), or nothing before it exists.
stage_text() {
  iconv -f UTF-16 -t UTF-8 "$1" 2>/dev/null | sed -n 's:.*<OperationInfo>\(.*\)</OperationInfo>.*:\1:p'
}
now() { date +%s.%N; }

# One run: SIGTERM `delay` seconds after `stage` shows in its log. Prints
# "latency status active-stages", or "- reason".
probe() {  # program part stage delay
  local program=$1 part=$2 stage=$3 delay=$4
  local dir=$WORK/run
  rm -rf "$dir" && mkdir -p "$dir"
  "$program" "$(parameters_of "$part")" "$WORK/$part.stl" "$dir/out.$EXTENSION" "-l:$dir/log.xml" >/dev/null 2>&1 &
  local pid=$! start
  start=$(now)
  until stage_text "$dir/log.xml" | grep -qF "$stage"; do
    if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; echo "- ended before the stage"; return; fi
    if (($(echo "$(now) - $start > $GIVE_UP" | bc))); then
      kill -KILL "$pid"; wait "$pid" 2>/dev/null; echo "- stage not begun after $GIVE_UP s"; return
    fi
    sleep 0.02
  done
  sleep "$delay"
  local active
  active=$(stage_text "$dir/log.xml")
  if ! echo "$active" | grep -qF "$stage"; then
    kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; echo "- stage over before the delay"; return
  fi
  local signalled=$(now)
  kill -TERM "$pid" 2>/dev/null || { wait "$pid"; echo "- ended before the signal"; return; }
  wait "$pid"
  local status=$? ended
  ended=$(now)
  echo "$(echo "$ended - $signalled" | bc) $status $active"
  rm -rf "$dir"
}

IFS=, read -r -a part_list <<< "$PARTS"
IFS=, read -r -a stage_list <<< "$STAGES"
for part in "${part_list[@]}"; do
  [ -f "$part.stl" ] || make_part "$part" || exit 100
done
for program in "${PROGRAMS[@]}"; do
  say "program $program"
  say "load before: $(uptime)"
  for part in "${part_list[@]}"; do
    for stage in "${stage_list[@]}"; do
      for delay in $DELAYS; do
        result=$(probe "$program" "$part" "$stage" "$delay")
        say "run	$program	$part ($EXTENSION)	$stage	$delay	$result"
      done
    done
  done
  say "load after: $(uptime)"
done

python3 - "$RESULTS" <<'PY' | tee -a "$RESULTS"
import statistics, sys
rows = {}
failed = False
for line in open(sys.argv[1], encoding='utf-8').read().splitlines():
    fields = line.split('\t')
    if fields[0] != 'run' or fields[5].startswith('-'):
        continue
    program, part, stage = fields[1:4]
    latency, status = fields[5].split(' ')[:2]
    rows.setdefault((program, part, stage), []).append((float(latency), int(status)))
    failed = failed or int(status) != 5
print('\nprogram / part / stage: runs, seconds from SIGTERM to exit (least, median, greatest)')
for (program, part, stage), runs in rows.items():
    seconds = sorted(r[0] for r in runs)
    others = sorted({r[1] for r in runs if r[1] != 5})
    note = f'  exit status {others} (not 5)' if others else ''
    print(f'{program} / {part} / {stage}: {len(runs)} runs, '
          f'{seconds[0]:.2f} {statistics.median(seconds):.2f} {seconds[-1]:.2f}{note}')
sys.exit(1 if failed else 0)
PY
exit "${PIPESTATUS[0]}"
