#!/usr/bin/env bash
# Pictures of the front end's windows for review:
#
#   tools/gui-screenshots.sh [--screen WIDTHxHEIGHT] [--window-manager WM] OUTDIR [WINDOW...]
#
# writes OUTDIR/<window>.png for every window (or the windows named) and
# checks each picture's size; the program checks each window's own size and
# size hints and that each window, its frame included, stands within the
# screen. With --window-manager the windows are shown under the window
# manager WM (openbox, say), as on a desktop; --screen sets the X server's
# screen (1920x1080 unless named). The pictures are made in a private
# folder beside OUTDIR and moved into it once checked, so runs at the same
# time never see each other's files.
# It runs the test-only program gui_screenshots (build it first with
# `cmake --build --preset dev --target gui_screenshots`; VORPEX_GUI_SCREENSHOTS
# names another build of it) through tools/run-on-xvfb.sh: a private X server
# (24 bits) with Mesa OpenGL, so shader effects such as
# ColorOverlay are drawn, the C.UTF-8 locale, a fresh settings folder and
# scale factor 1.
# Needs xvfb-run, xauth, Mesa and ImageMagick's identify (and the window
# manager when one is named).
set -euo pipefail

screen=()
if [ "${1:-}" = "--screen" ] && [ $# -ge 2 ]; then
  screen=(--screen "$2")
  shift 2
fi
manager=()
if [ "${1:-}" = "--window-manager" ] && [ $# -ge 2 ]; then
  manager=(--window-manager "$2")
  shift 2
fi
if [ $# -lt 1 ]; then
  echo "usage: $0 [--screen WIDTHxHEIGHT] [--window-manager WM] OUTDIR [WINDOW...]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
program=${VORPEX_GUI_SCREENSHOTS:-$root/build/dev/gui/gui_screenshots}
for tool in xvfb-run identify; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (tools/install-deps.sh installs it)" >&2; exit 2; }
done
if [ ! -x "$program" ]; then
  echo "$0: $program does not exist; build it with: cmake --build --preset dev --target gui_screenshots" >&2
  exit 2
fi

mkdir -p "$1"
out=$(cd "$1" && pwd)
shift
work=$(mktemp -d "$out.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
"$root/tools/run-on-xvfb.sh" "${screen[@]}" "${manager[@]}" "$program" "$work" "$@" || status=$?

count=0
if [ -f "$work/windows.txt" ]; then
  while read -r name width height; do
    count=$((count + 1))
    size=$(identify -format '%w %h' "$work/$name.png")
    if [ "$size" != "$width $height" ]; then
      echo "$0: $name.png is $size, expected $width $height" >&2
      status=1
    fi
  done <"$work/windows.txt"
fi
if [ "$count" -eq 0 ]; then
  echo "$0: no window was pictured" >&2
  status=1
fi
# Each file is renamed into place on its own: a reader sees a whole picture,
# of this run or of another.
for file in "$work"/*; do
  [ -e "$file" ] && mv -f "$file" "$out/"
done
exit $status
