#!/usr/bin/env bash
# Smoke test of the front-end program on an X server (run it through
# tools/run-on-xvfb.sh):
#
#   tools/tests/gui_main_window_smoke.sh VORPEXGUI [OUTDIR]
#
# starts VORPEXGUI without arguments, waits up to 30 s until xwininfo finds
# the window titled "Veltrane Vorpex 7.3.0.176" and ImageMagick's import
# grabs it (into OUTDIR/main-window-smoke.png, else a temporary file), then
# ends the program by its pid. Fails when the window never shows or the program ended
# by itself.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 VORPEXGUI [OUTDIR]" >&2
  exit 2
fi
program=$1
title="Veltrane Vorpex 7.3.0.176"
for tool in import identify xwininfo; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (tools/install-deps.sh installs it)" >&2; exit 2; }
done

scratch=$(mktemp -d)
picture=${2:+$2/main-window-smoke.png}
picture=${picture:-$scratch/main-window-smoke.png}

"$program" >"$scratch/out.txt" 2>&1 &
pid=$!
cleanup() {
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

found=0
for _ in $(seq 1 60); do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "$0: $program ended before its window showed:" >&2
    cat "$scratch/out.txt" >&2
    exit 1
  fi
  # xwininfo answers at once; import given a name it cannot find would wait
  # for a click, so it gets the window's id.
  id=$(xwininfo -root -tree 2>/dev/null | awk -v t="\"$title\"" 'index($0, t) { print $1; exit }')
  if [ -n "$id" ] && timeout 20 import -window "$id" "$picture" 2>/dev/null; then
    found=1
    break
  fi
  sleep 0.5
done
if [ "$found" -ne 1 ]; then
  echo "$0: no window titled \"$title\" within 30 s" >&2
  exit 1
fi
size=$(identify -format '%w %h' "$picture")
echo "found \"$title\" ($size)"

kill "$pid"
status=0
wait "$pid" || status=$?
# SIGTERM (143) or a clean exit both end it; anything else is a fault.
if [ "$status" -ne 0 ] && [ "$status" -ne 143 ]; then
  echo "$0: $program ended with status $status after SIGTERM" >&2
  exit 1
fi
