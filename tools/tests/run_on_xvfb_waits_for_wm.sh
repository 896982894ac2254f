#!/usr/bin/env bash
# tools/run-on-xvfb.sh --window-manager starts the program only once the
# window manager has taken the screen:
#
#   tools/tests/run_on_xvfb_waits_for_wm.sh OPENBOX
#
# The window manager here is slow to start: a stand-in named openbox that
# runs OPENBOX only once the program has looked at the screen, or after 3 s
# when the program does not come. The program looks whether a window manager
# holds the screen (_NET_SUPPORTING_WM_CHECK on the root window, xprop) and
# fails when none does. A script that started the program at once would meet
# no window manager every time, since this one waits for the look; one that
# waits meets openbox after the stand-in's 3 s. Exit 77 (skipped) when xprop
# is missing.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OPENBOX" >&2
  exit 2
fi
real=$1
command -v xprop >/dev/null || { echo "$0: skipped: xprop is missing (tools/install-deps.sh installs it)" >&2; exit 77; }
root=$(cd "$(dirname "$0")/../.." && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
looked="$scratch/looked"

# The stand-in takes openbox's name, so the script awaits it as it awaits
# openbox (through its start-up command).
mkdir "$scratch/slow"
cat >"$scratch/slow/openbox" <<EOF
#!/bin/sh
i=0
while [ ! -e "$looked" ] && [ \$i -lt 60 ]; do
  sleep 0.05
  i=\$((i + 1))
done
exec "$real" "\$@"
EOF
cat >"$scratch/look" <<EOF
#!/bin/sh
if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
  held=yes
else
  held=no
fi
touch "$looked"
echo "a window manager held the screen when the program started: \$held"
[ "\$held" = yes ]
EOF
chmod +x "$scratch/slow/openbox" "$scratch/look"

"$root/tools/run-on-xvfb.sh" --window-manager "$scratch/slow/openbox" "$scratch/look"
