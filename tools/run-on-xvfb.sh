#!/usr/bin/env bash
# Runs a front-end program on a private X server:
#
#   tools/run-on-xvfb.sh [--screen WIDTHxHEIGHT] [--window-manager WM] PROGRAM [ARGUMENTS...]
#
# with Xvfb (one screen of 24 bits, 1920x1080 unless --screen names
# another size), Mesa OpenGL through GLX (so
# shader effects such as ColorOverlay are drawn), the C.UTF-8 locale, a fresh
# home and settings folder, and scale factor 1. With --window-manager, the
# window manager WM (openbox, say) runs on the server and has taken the
# screen before PROGRAM starts, as on a desktop. The sanitizers' options are
# passed on. The program's exit code is the script's.
#
# Runs side by side with any number of others (two test suites at once):
# the X server takes the first free display number itself and says which
# (-displayfd), where a number picked beforehand (xvfb-run -a) may be taken
# by another run before its server starts. The server does not reset when
# its last client leaves (-noreset), so the clients that come and go while
# the window manager starts never meet a server in the middle of a reset.
# The window manager says when it has taken the screen (its start-up
# command); one that ends before that is reported at once, with what it
# said.
set -Eeuo pipefail
# A step that fails names itself.
trap 'echo "$0: line $LINENO: $BASH_COMMAND failed" >&2' ERR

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
for tool in Xvfb xauth $manager; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (tools/install-deps.sh installs it)" >&2; exit 2; }
done

# Every wait below ends at its event; the bound only stops a run that would
# hang, and holds on a machine loaded with two suites at once.
limit=120

home=$(mktemp -d)
server_pid=""
manager_pid=""
finish() {
  if [ -n "$manager_pid" ]; then
    kill "$manager_pid" 2>/dev/null || true
    wait "$manager_pid" 2>/dev/null || true
  fi
  # The server is awaited, so its display number and lock are free again
  # when the script ends.
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$home"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkdir -m 700 "$home/config" "$home/runtime"

# Waits up to $limit seconds until the command succeeds or the process ends;
# 0 when the command succeeded.
await() {
  local pid=$1
  shift
  local deadline=$((SECONDS + limit))
  while [ "$SECONDS" -lt "$deadline" ]; do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || { "$@" && return 0; return 1; }
    sleep 0.05
  done
  return 1
}

# The server's cookie, in its own authority file and in the clients' one
# once the display number is known (the server takes every cookie of its
# file, whatever display the entry names).
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
: >"$home/server-authority"
: >"$home/authority"
xauth -q -f "$home/server-authority" add :0 . "$cookie"
: >"$home/display"
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset -auth "$home/server-authority" \
  3>"$home/display" >"$home/server.log" 2>&1 &
server_pid=$!
if ! await "$server_pid" grep -q '^[0-9][0-9]*$' "$home/display"; then
  echo "$0: Xvfb did not start within $limit s:" >&2
  cat "$home/server.log" >&2
  exit 2
fi
display=":$(head -n 1 "$home/display")"
xauth -q -f "$home/authority" add "$display" . "$cookie"

environment=(env -i PATH="$PATH" HOME="$home" LC_ALL=C.UTF-8
  DISPLAY="$display" XAUTHORITY="$home/authority"
  XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime"
  QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=xcb_glx LIBGL_ALWAYS_SOFTWARE=1
  QT_SCALE_FACTOR=1 QT_AUTO_SCREEN_SCALE_FACTOR=0 QT_ENABLE_HIGHDPI_SCALING=0
  ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"}
  ${TSAN_OPTIONS:+TSAN_OPTIONS="$TSAN_OPTIONS"} ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"})

if [ -n "$manager" ]; then
  # openbox runs its start-up command once it manages the screen; a window
  # manager that knows no such option is taken as ready once it has set
  # _NET_SUPPORTING_WM_CHECK on the root window.
  ready="$home/manager-ready"
  if [ "$(basename "$manager")" = openbox ]; then
    "${environment[@]}" "$manager" --sm-disable --startup "touch $ready" >"$home/manager.log" 2>&1 &
    manager_pid=$!
    taken() { [ -e "$ready" ]; }
  else
    command -v xprop >/dev/null || { echo "$0: xprop is missing (tools/install-deps.sh installs it)" >&2; exit 2; }
    "${environment[@]}" "$manager" >"$home/manager.log" 2>&1 &
    manager_pid=$!
    taken() { "${environment[@]}" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
  fi
  if ! await "$manager_pid" taken; then
    if kill -0 "$manager_pid" 2>/dev/null; then
      echo "$0: $manager did not take the screen $display within $limit s:" >&2
    else
      wait "$manager_pid" && status=0 || status=$?
      manager_pid=""
      echo "$0: $manager ended with status $status before it took the screen $display:" >&2
    fi
    cat "$home/manager.log" >&2
    exit 2
  fi
fi

status=0
"${environment[@]}" "$@" || status=$?
exit "$status"
