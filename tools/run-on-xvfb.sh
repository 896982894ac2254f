#!/usr/bin/env bash
# Runs a front-end program on a private X server:
#
#   tools/run-on-xvfb.sh [--screen WIDTHxHEIGHT] [--window-manager WM] PROGRAM [ARGUMENTS...]
#
# with xvfb-run (one screen of 24 bits, 1920x1080 unless --screen names
# another size), Mesa OpenGL through GLX (so
# shader effects such as ColorOverlay are drawn), the C.UTF-8 locale, a fresh
# home and settings folder, and scale factor 1. With --window-manager, the
# window manager WM (openbox, say) runs on the server and has taken the
# screen before PROGRAM starts, as on a desktop. The sanitizers' options are
# passed on. The program's exit code is the script's.
set -euo pipefail

usage="usage: $0 [--screen WIDTHxHEIGHT] [--window-manager WM] PROGRAM [ARGUMENTS...]"
screen="1920x1080"
if [ "${1:-}" = "--screen" ]; then
  [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]] || { echo "$usage" >&2; exit 2; }
  screen=$2
  shift 2
fi
manager=""
if [ "${1:-}" = "--window-manager" ]; then
  [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
  manager=$2
  shift 2
fi
if [ $# -lt 1 ]; then
  echo "$usage" >&2
  exit 2
fi
command -v xvfb-run >/dev/null || { echo "$0: xvfb-run is missing (tools/install-deps.sh installs it)" >&2; exit 2; }
if [ -n "$manager" ]; then
  for tool in "$manager" xprop; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing (tools/install-deps.sh installs it)" >&2; exit 2; }
  done
  # Inside xvfb-run: the window manager sets _NET_SUPPORTING_WM_CHECK on the
  # root window once it manages the screen; the program starts after that,
  # and the window manager ends with it.
  managed='
    manager=$1
    shift
    "$manager" >/dev/null 2>&1 &
    manager_pid=$!
    ready=0
    for _ in $(seq 1 1200); do
      if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
        ready=1
        break
      fi
      sleep 0.1
    done
    if [ "$ready" -ne 1 ]; then
      echo "run-on-xvfb.sh: $manager did not take the screen within 120 s" >&2
      kill "$manager_pid" 2>/dev/null || true
      exit 2
    fi
    status=0
    "$@" || status=$?
    kill "$manager_pid" 2>/dev/null || true
    wait "$manager_pid" 2>/dev/null || true
    exit "$status"
  '
  set -- bash -c "$managed" run-on-xvfb "$manager" "$@"
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/config" "$home/runtime"

env -i PATH="$PATH" HOME="$home" LC_ALL=C.UTF-8 \
  XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
  QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=xcb_glx LIBGL_ALWAYS_SOFTWARE=1 \
  QT_SCALE_FACTOR=1 QT_AUTO_SCREEN_SCALE_FACTOR=0 QT_ENABLE_HIGHDPI_SCALING=0 \
  ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
  ${TSAN_OPTIONS:+TSAN_OPTIONS="$TSAN_OPTIONS"} ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} \
  xvfb-run -a -s "-screen 0 ${screen}x24" "$@"
