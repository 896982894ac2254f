#!/usr/bin/env bash
# The figures of big blob saves and of the blob cases around them, each
# action a process of its own measured with /usr/bin/time -v (wall time,
# peak resident size), the load of the machine beside each:
#
#   1. what two blobs written under one name read back (zip, SQLite, plain XML);
#   2. saving (and reading back, checked) one blob of a seeded pseudo-random
#      pattern of 1 GiB and of 2 GiB + 1 MiB in a zip and an SQLite document at
#      levels 0 and 7;
#   3. saving a blob of 4 GiB, which no reference can name: refused (534)
#      as soon as it passes the limit (SQLite at levels 0 and 7, zip at 7);
#   4. the messages of saves under a file size limit of 2 MiB (`ulimit -f
#      2048`, SIGXFSZ ignored) of documents with a blob of 2, 3 and 8 MiB
#      (SQLite at levels 0 and 7, in place and through a working file; zip).
#
# Usage: [PATTERN=compressible] [REFUSAL=0] bench/blob-save-figures.sh [blob_save_check] [folder] [sizes...]
#   blob_save_check  the program (default: build/bench/bench/blob_save_check,
#                    built by `cmake --preset bench && cmake --build --preset
#                    bench --target blob_save_check`)
#   folder           where the documents go (default: $TMPDIR or /tmp); needs
#                    about 2.5 GB per document of 2 GiB, removed at the end
#   sizes            blob sizes in bytes (default: 1073741824 2148532224)
#   PATTERN          random (default: pseudo-random bytes, which do not
#                    deflate) or compressible (deflate shrinks it a hundredfold)
#   REFUSAL=0        leaves out the 4 GiB saves (they take 4 GB of disk for
#                    SQLite and 4 GB of memory for the level-7 zip)
# Run it on a quiet machine: the times are wall times.
set -u
program=${1:-build/bench/bench/blob_save_check}
folder=${2:-${TMPDIR:-/tmp}}
shift $(( $# > 2 ? 2 : $# ))
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1073741824 2148532224)
if [ ! -x "$program" ]; then
  echo "no program at $program" >&2
  exit 2
fi
if [ ! -x /usr/bin/time ]; then
  echo "needs /usr/bin/time (GNU time)" >&2
  exit 2
fi
pattern=()
[ "${PATTERN:-random}" = compressible ] && pattern=(-compressible)
work=$(mktemp -d "$folder/blob-save-figures.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

# Runs the action under /usr/bin/time -v; prints its outcome, wall time, peak
# resident size and the load average when it ended.
measure() {
  local label=$1
  shift
  local out="$work/time.txt"
  local outcome
  outcome=$(/usr/bin/time -v -o "$out" "$program" "$@" 2>&1 | head -n 1)
  local wall peak
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$out")
  peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$out")
  printf '%-28s %10s %9s MB  load %-5s  %s\n' "$label" "$wall" "$((peak / 1024))" \
    "$(cut -d' ' -f1 /proc/loadavg)" "${outcome%%  \[*}"
}

echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores; $(uptime)"
echo
echo "== Two blobs under one name (1,000 then 3,000 bytes)"
for container in zip sqlite xml; do
  for level in 0 7; do
    [ "$container" = xml ] && [ "$level" = 7 ] && continue
    echo "$container level $level: $("$program" shared "$container" "$level" "$work/shared.$container" 2>&1)"
  done
done
echo
echo "== Saves of one blob (seeded ${PATTERN:-random} pattern), then the read that checks it"
printf '%-28s %10s %12s  %-10s  %s\n' "action" "wall" "peak RSS" "load" "outcome"
for size in "${sizes[@]}"; do
  for container in zip sqlite; do
    for level in 0 7; do
      file="$work/doc.$container"
      rm -f "$file"
      measure "save $container L$level $size" save "$container" "$level" "$size" "$file" "${pattern[@]}"
      measure "read $container L$level $size" read "$container" "$size" "$file" "${pattern[@]}"
      rm -f "$file"
    done
  done
done
echo
if [ "${REFUSAL:-1}" != 0 ]; then
  echo "== A blob of 4 GiB (no reference can name its end): refused as it passes 4 GiB - 1"
  for case in "sqlite 0" "sqlite 7" "zip 7"; do
    set -- $case
    rm -f "$work/big.$1"
    measure "save $1 L$2 4294967296" save "$1" "$2" 4294967296 "$work/big.$1" "${pattern[@]}"
    rm -f "$work/big.$1"
  done
  echo
fi
echo "== Saves under a file size limit of 2 MiB (ulimit -f 2048, SIGXFSZ ignored)"
for size in 2097152 3145728 8388608; do
  for container in sqlite zip; do
    for level in 0 7; do
      for place in "" -in-place; do
        [ "$container" = zip ] && [ -n "$place" ] && continue
        rm -f "$work/limit.$container"
        outcome=$(bash -c "trap '' XFSZ; ulimit -f 2048; exec \"\$0\" \"\$@\"" "$program" save "$container" "$level" \
          "$size" "$work/limit.$container" $place 2>&1 | head -n 1)
        printf '%-8s %-6s L%s %-9s %s\n' "$size" "$container" "$level" "${place:-}" "${outcome%%  \[*}"
      done
    done
  done
done
