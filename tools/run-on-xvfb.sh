#!/usr/bin/env bash
# Runs a front-end program on a private X server:
#
#   tools/run-on-xvfb.sh PROGRAM [ARGUMENTS...]
#
# with xvfb-run (one 1920x1080 screen, 24 bits), Mesa OpenGL through GLX (so
# shader effects such as ColorOverlay are drawn), the C.UTF-8 locale, a fresh
# home and settings folder, and scale factor 1. The sanitizers' options are
# passed on. The program's exit code is the script's.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
command -v xvfb-run >/dev/null || { echo "$0: xvfb-run is missing (tools/install-deps.sh installs it)" >&2; exit 2; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/config" "$home/runtime"

env -i PATH="$PATH" HOME="$home" LC_ALL=C.UTF-8 \
  XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
  QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=xcb_glx LIBGL_ALWAYS_SOFTWARE=1 \
  QT_SCALE_FACTOR=1 QT_AUTO_SCREEN_SCALE_FACTOR=0 QT_ENABLE_HIGHDPI_SCALING=0 \
  ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
  ${TSAN_OPTIONS:+TSAN_OPTIONS="$TSAN_OPTIONS"} ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} \
  xvfb-run -a -s "-screen 0 1920x1080x24" "$@"
