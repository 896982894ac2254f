#!/usr/bin/env bash
# Smoke test of the front-end program on an X server (run it through
# tools/run-on-xvfb.sh):
#
#   tools/tests/gui_main_window_smoke.sh VORPEXGUI [OUTDIR]
#
# starts VORPEXGUI without arguments, waits until xwininfo finds the window
# titled "Veltrane Vorpex 7.3.0.176" and ImageMagick's import grabs it (into
# OUTDIR/main-window-smoke.png, else a temporary file), then ends the program
# by its pid. Fails when the window never shows (within 120 s, which a loaded
# machine keeps), when it is not 640 x 224 within 60 s more, when its size
# hints (xprop WM_NORMAL_HINTS) do not fix it at that size, or when the
# program ended by itself.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 VORPEXGUI [OUTDIR]" >&2
  exit 2
fi
program=$1
title="Veltrane Vorpex 7.3.0.176"
size_wanted="640 224"
for tool in import identify xwininfo xprop; do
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
for _ in $(seq 1 240); do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "$0: $program ended before its window showed:" >&2
    cat "$scratch/out.txt" >&2
    exit 1
  fi
  # xwininfo answers at once; import given a name it cannot find would wait
  # for a click, so it gets the window's id. awk reads the whole tree: a
  # window manager's frames make it longer than a pipe holds. A window that
  # goes while xwininfo walks the tree fails the walk: the next one looks
  # again.
  id=$( (xwininfo -root -tree 2>/dev/null || true) | awk -v t="\"$title\"" 'index($0, t) && !seen { print $1; seen = 1 }')
  if [ -n "$id" ] && timeout 20 import -window "$id" "$picture" 2>/dev/null; then
    found=1
    break
  fi
  sleep 0.5
done
if [ "$found" -ne 1 ]; then
  echo "$0: no window titled \"$title\" within 120 s" >&2
  exit 1
fi
size=$(identify -format '%w %h' "$picture")
echo "found \"$title\" ($size)"

# The window's size as the X server has it, and the hints a window manager
# goes by: both fixed at the size the window is made for.
window_size() { xwininfo -id "$id" | awk '/^  Width:/ { w = $2 } /^  Height:/ { h = $2 } END { print w, h }'; }
for _ in $(seq 1 120); do
  [ "$(window_size)" = "$size_wanted" ] && break
  sleep 0.5
done
if [ "$(window_size)" != "$size_wanted" ]; then
  echo "$0: the window is $(window_size), expected $size_wanted" >&2
  exit 1
fi
hints=$(xprop -id "$id" WM_NORMAL_HINTS)
for kind in minimum maximum; do
  if ! grep -q "program specified $kind size: ${size_wanted/ / by }\$" <<<"$hints"; then
    echo "$0: the window's $kind size hint is not ${size_wanted/ / by }:" >&2
    echo "$hints" >&2
    exit 1
  fi
done

kill "$pid"
status=0
wait "$pid" || status=$?
# SIGTERM (143) or a clean exit both end it; anything else is a fault.
if [ "$status" -ne 0 ] && [ "$status" -ne 143 ]; then
  echo "$0: $program ended with status $status after SIGTERM; its output:" >&2
  cat "$scratch/out.txt" >&2
  exit 1
fi
