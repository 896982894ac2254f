#!/usr/bin/env bash
# Pictures of the front end's windows for review:
#
#   tools/gui-screenshots.sh OUTDIR
#
# writes OUTDIR/<window>.png for every window and checks each picture's size.
# It runs the test-only program gui_screenshots (build it first with
# `cmake --build --preset dev --target gui_screenshots`; VORPEX_GUI_SCREENSHOTS
# names another build of it) on a private X server (xvfb-run, 1920x1080, 24
# bits) with Mesa OpenGL, so shader effects such as ColorOverlay are drawn, in
# the C.UTF-8 locale, with a fresh settings folder and scale factor 1.
# Needs xvfb-run, xauth, Mesa and ImageMagick's identify.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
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
rm -f "$out"/*.png "$out/windows.txt"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/config" "$home/runtime"

env -i PATH="$PATH" HOME="$home" LC_ALL=C.UTF-8 \
  XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
  QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=xcb_glx LIBGL_ALWAYS_SOFTWARE=1 \
  QT_SCALE_FACTOR=1 QT_AUTO_SCREEN_SCALE_FACTOR=0 QT_ENABLE_HIGHDPI_SCALING=0 \
  ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
  ${TSAN_OPTIONS:+TSAN_OPTIONS="$TSAN_OPTIONS"} ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} \
  xvfb-run -a -s "-screen 0 1920x1080x24" "$program" "$out"

status=0
count=0
while read -r name width height; do
  count=$((count + 1))
  size=$(identify -format '%w %h' "$out/$name.png")
  if [ "$size" != "$width $height" ]; then
    echo "$0: $name.png is $size, expected $width $height" >&2
    status=1
  fi
done <"$out/windows.txt"
if [ "$count" -eq 0 ]; then
  echo "$0: no window was pictured" >&2
  status=1
fi
exit $status
