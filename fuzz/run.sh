#!/usr/bin/env bash
# Runs one fuzz target under libFuzzer for a given time:
#
#   fuzz/run.sh TARGET SECONDS [libFuzzer options...]
#
# Needs the fuzz build (cmake --preset fuzz && cmake --build --preset fuzz).
# Starts from the target's seeds (written fresh by fuzz_seeds), its saved
# findings (fuzz/tests/data/TARGET) and the corpus of earlier runs
# (build/fuzz/runs/TARGET/corpus, where new inputs go). A finding is written
# to build/fuzz/runs/TARGET/findings/ and ends the run with a non-zero exit;
# keep it, shrunk (-minimize_crash=1), in fuzz/tests/data/TARGET once mended.
# Every input is held to 2048 MB and 10 seconds, and may grow to the
# programs' default -max_len (VORPEX_FUZZ_MAX_LEN, 8 MiB: the size of a real
# part's files); a -max_len=N option given here overrides it.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORPEX_FUZZ_BUILD:-$root/build/fuzz}
program=$build/fuzz/fuzz_$target
if [ ! -x "$program" ]; then
  echo "$program is missing: cmake --preset fuzz && cmake --build --preset fuzz" >&2
  exit 2
fi

run=$build/runs/$target
mkdir -p "$run/corpus" "$run/findings" "$run/tmp"
rm -rf "$run/seeds"
"$build/fuzz/fuzz_seeds" "$run/seeds" "$target" >/dev/null
corpora=("$run/corpus" "$run/seeds/$target")
if [ -d "$root/fuzz/tests/data/$target" ]; then corpora+=("$root/fuzz/tests/data/$target"); fi

# The targets' working files go to a private folder of this run, in memory
# where there is a memory file system (the settings target flushes every
# write to disk).
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  TMPDIR=$(mktemp -d /dev/shm/vorpex-fuzz-XXXXXX)
else
  TMPDIR=$(mktemp -d "$run/tmp/XXXXXX")
fi
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
"$program" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$run/findings/" "$@" "${corpora[@]}" &
pid=$!
# A background program does not see the terminal's interrupt: pass it on.
trap 'kill -TERM "$pid" 2>/dev/null' INT TERM
status=0
while :; do
  wait "$pid" && status=0 || status=$?
  kill -0 "$pid" 2>/dev/null || break
done
# LLVM's OpenMP runtime registers each process in /dev/shm and leaves the
# file behind when the process ends on a finding.
rm -f "/dev/shm/__KMP_REGISTERED_LIB_${pid}_0"
exit $status
