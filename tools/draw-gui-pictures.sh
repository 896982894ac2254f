#!/usr/bin/env bash
# Draws the front end's pictures into gui/resources with ImageMagick. They are
# the project's own simple sketches; run this again after changing one and
# commit the results.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
icons="$root/gui/resources/Icons"
mkdir -p "$icons"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Program icon: a green diamond cell standing on a grey platform line.
for size in 16 32 48; do
  s=$((size - 1))
  half=$((size / 2))
  convert -size "${size}x${size}" xc:none \
    -fill '#59860f' -stroke '#3d5c0a' -strokewidth 1 \
    -draw "polygon $half,1 $((s - 2)),$((half - 2)) $half,$((s - 4)) 2,$((half - 2))" \
    -fill none -stroke '#ffffff' \
    -draw "line $half,4 $half,$((s - 7))" \
    -stroke '#6b6b6b' -strokewidth 2 -draw "line 0,$((s - 1)) $s,$((s - 1))" \
    -define png:exclude-chunks=date,time "$work/icon-$size.png"
done
convert "$work/icon-16.png" "$work/icon-32.png" "$work/icon-48.png" "$icons/Vorpex.ico"
