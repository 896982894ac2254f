#!/bin/sh
# Judges LeakSanitizer's reports on LeakSanitizerSeesOwnLeaks.cpp under the
# suite's leak options: lsan_sees_own_leaks.sh PROGRAM none|slot|main
#
#   none: no leak is reported: the suppressions hide what Qt keeps at exit.
#   slot: the object dropped by the method the QML scene calls is reported,
#         though Qt's libraries lie below it on its stack.
#   main: the block dropped by main is reported.
#
# The options come from the environment (the asan-ubsan test preset sets
# LSAN_OPTIONS), so that the row checks what the suite runs with. The
# program must run to its end ("scene ran") and exit with the status set
# here for a leak report, so that it is known.
set -u

program=$1
expect=$2
status_on_report=66

fail=0
complain() {
  echo "FAILED: $*"
  fail=1
}
case ${LSAN_OPTIONS-} in
  *suppressions=*) ;;
  *) complain "LSAN_OPTIONS names no suppressions file (run the suite through ctest --preset asan-ubsan)" ;;
esac

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}exitcode=$status_on_report" \
  "$program" "$expect" >"$work/out" 2>"$work/err"
status=$?
cat "$work/out" "$work/err"

# Leak reports (a paragraph from "Direct leak" or "Indirect leak" to the
# blank line; an object and its private data point at each other, which
# makes both indirect) whose stack names the frame.
reports_naming() {
  awk -v name="$1" 'BEGIN { RS = "" } /^(Direct|Indirect) leak/ && index($0, name) { n++ } END { print n + 0 }' "$work/err"
}
any=$(grep -c 'ERROR: LeakSanitizer' "$work/err")

grep -q '^scene ran$' "$work/out" || complain "the program did not run to its end"
case $expect in
  none)
    [ "$status" -eq 0 ] || complain "exit status $status, not 0"
    [ "$any" -eq 0 ] || complain "a leak was reported: the suppressions miss what Qt keeps at exit" ;;
  slot)
    [ "$status" -eq "$status_on_report" ] ||
      complain "exit status $status, not LeakSanitizer's report status $status_on_report"
    [ "$(reports_naming CalledFromScene)" -ge 1 ] ||
      complain "the object dropped under the QML call was not reported: a suppression hides our own leaks" ;;
  main)
    [ "$status" -eq "$status_on_report" ] ||
      complain "exit status $status, not LeakSanitizer's report status $status_on_report"
    [ "$(reports_naming DroppedByMain)" -ge 1 ] || complain "the block dropped by main was not reported" ;;
  *) complain "usage: $0 PROGRAM none|slot|main" ;;
esac
[ "$fail" -eq 0 ] && echo "$expect: as expected"
exit "$fail"
