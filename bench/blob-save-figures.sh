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
#      (SQLite at levels 0 and 7, in place and through a working file; zip);
#   5. the messages of SQLite saves of a blob of 12 MiB into an empty small
#      disk (tmpfs) of 22,528 to 23,808 KiB, 128 KiB apart, and three more
#      at 23,040 KiB (needs the right to mount: root);
#   6. the message of an SQLite save whose every flush to disk fails (strace
#      makes every fdatasync fail with EIO): the first is the working file's,
#      as it is made into a database (needs strace);
#   7. an SQLite save in place killed while its blob's spool has a name: gdb
#      refuses O_TMPFILE (EISDIR, as a kernel without nameless files does)
#      and kills the process as it asks the spool's name away; the names
#      beside the document then, and after the next save of the document
#      (needs gdb, x86-64).
#
# Usage: [PATTERN=compressible] [REFUSAL=0] [ONLY="5 6 7"] bench/blob-save-figures.sh [blob_save_check] [folder] [sizes...]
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
#   ONLY             the numbers of the parts to run (default: all)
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
disk="$work/disk"
trap 'umount "$disk" 2>/dev/null; rm -rf "$work"' EXIT

# Whether part $1 is to run.
part() { [ -z "${ONLY:-}" ] || [[ " $ONLY " == *" $1 "* ]]; }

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
if part 1; then
echo "== Two blobs under one name (1,000 then 3,000 bytes)"
for container in zip sqlite xml; do
  for level in 0 7; do
    [ "$container" = xml ] && [ "$level" = 7 ] && continue
    echo "$container level $level: $("$program" shared "$container" "$level" "$work/shared.$container" 2>&1)"
  done
done
echo
fi
if part 2; then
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
fi
if part 3 && [ "${REFUSAL:-1}" != 0 ]; then
  echo "== A blob of 4 GiB (no reference can name its end): refused as it passes 4 GiB - 1"
  for case in "sqlite 0" "sqlite 7" "zip 7"; do
    set -- $case
    rm -f "$work/big.$1"
    measure "save $1 L$2 4294967296" save "$1" "$2" 4294967296 "$work/big.$1" "${pattern[@]}"
    rm -f "$work/big.$1"
  done
  echo
fi
if part 4; then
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
echo
fi

# The outcome of one action, without its times.
outcome() { "$program" "$@" 2>&1 | head -n 1 | sed 's/  \[.*//'; }

if part 5; then
  echo "== SQLite saves of a blob of 12 MiB (12,582,912 bytes, level 0) into an empty small disk"
  mkdir -p "$disk"
  if ! mount -t tmpfs -o size=1m,mode=0700 tmpfs "$disk" 2>/dev/null; then
    echo "(left out: no right to mount a small disk)"
  else
    umount "$disk"
    rooms=($(seq 22528 128 23808) 23040 23040 23040)
    for room in "${rooms[@]}"; do
      mount -t tmpfs -o "size=${room}k,mode=0700" tmpfs "$disk" || break
      printf '%6s KiB  %s\n' "$room" "$(outcome save sqlite 0 12582912 "$disk/doc.vorpex" "${pattern[@]}")"
      umount "$disk"
    done
  fi
  echo
fi

if part 6; then
  echo "== An SQLite save whose every flush to disk fails (fdatasync: EIO)"
  if ! command -v strace >/dev/null; then
    echo "(left out: needs strace)"
  else
    rm -f "$work/flush.vorpex"
    echo "$(strace -f -o /dev/null -e trace=fdatasync -e inject=fdatasync:error=EIO "$program" save sqlite 0 1000 \
      "$work/flush.vorpex" 2>&1 | head -n 1 | sed 's/  \[.*//')"
  fi
  echo
fi

if part 7; then
  echo "== An SQLite save in place killed while its blob's spool has a name, then the next save"
  if ! command -v gdb >/dev/null || [ "$(uname -m)" != x86_64 ]; then
    echo "(left out: needs gdb on x86-64)"
  else
    folder7="$work/killed"
    mkdir -p "$folder7"
    cat >"$work/kill.gdb" <<'END'
set pagination off
set confirm off
starti
break _dl_start_user
continue
delete
# A folder whose file system takes no nameless files: O_TMPFILE without
# its own bit opens the folder for writing, which fails with EISDIR, as a
# kernel without such files answers.
break *open if ($rsi & 0x400000) != 0
commands
  silent
  set $rsi = $rsi & ~0x400000
  continue
end
# The spool's name is about to go: killed there.
break *unlink if $_regex((char *) $rdi, ".*/\\.spool\\.[A-Za-z0-9]{6}~vxs$")
commands
  silent
  printf "killed at unlink(\"%s\")\n", (char *) $rdi
  signal SIGKILL
end
continue
END
    echo "first save:  $(outcome save sqlite 0 1000 "$folder7/doc.vorpex" -in-place)"
    echo "killed save: $(gdb -q -batch -x "$work/kill.gdb" --args "$program" save sqlite 0 12582912 \
      "$folder7/doc.vorpex" -in-place 2>&1 | grep -m 1 '^killed at' | sed "s|$folder7/||")"
    echo "beside the document: $(cd "$folder7" && ls -A | tr '\n' ' ')"
    echo "next save:   $(outcome save sqlite 0 1000 "$folder7/doc.vorpex" -in-place)"
    echo "beside the document: $(cd "$folder7" && ls -A | tr '\n' ' ')"
  fi
  echo
fi
