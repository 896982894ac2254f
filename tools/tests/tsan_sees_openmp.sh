#!/bin/sh
# Judges ThreadSanitizer's reports on the two hand-overs of
# ThreadSanitizerSeesOpenMP.cpp: tsan_sees_openmp.sh PROGRAM on|off
#
#   on:  the OpenMP tool is expected to be active (the tsan test preset):
#        the planted race is reported and the join-ordered writes are not.
#   off: the run is made with the tool switched off (OMP_TOOL=disabled): both
#        are reported, which shows that the writes are clean only through the
#        tool and that the "on" row can tell the two cases apart.
#
# Either way the program must run to its end (its result line) and exit with
# ThreadSanitizer's report status, set here so that it is known.
set -u

program=$1
expect=$2
status_on_report=66

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}exitcode=$status_on_report" \
  "$program" >"$work/out" 2>"$work/err"
status=$?
cat "$work/out" "$work/err"

# Reports naming each hand-over: a report runs from its WARNING line to the
# line of equals signs that closes it.
reports_naming() {
  awk -v name="$1" '
    /^WARNING: ThreadSanitizer:/ { inside = 1; hit = 0 }
    inside && index($0, name) { hit = 1 }
    inside && /^==================$/ { if (hit) n++; inside = 0 }
    END { print n + 0 }' "$work/err"
}
planted=$(reports_naming PlantedRace)
joined=$(reports_naming JoinedWrites)

fail=0
complain() {
  echo "FAILED: $*"
  fail=1
}
grep -q '^planted 84 joined 480$' "$work/out" || complain "the program did not run to its end"
[ "$status" -eq "$status_on_report" ] ||
  complain "exit status $status, not ThreadSanitizer's report status $status_on_report"
[ "$planted" -ge 1 ] || complain "the planted race was not reported"
case $expect in
  on) [ "$joined" -eq 0 ] ||
        complain "writes ordered by an OpenMP join were reported $joined time(s): ThreadSanitizer does not see OpenMP's joins (is the OpenMP tool off?)" ;;
  off) [ "$joined" -ge 1 ] ||
        complain "with the OpenMP tool off, the writes ordered by the join were not reported" ;;
  *) complain "usage: $0 PROGRAM on|off" ;;
esac
[ "$fail" -eq 0 ] && echo "planted race: $planted report(s); join-ordered writes: $joined report(s)"
exit "$fail"
