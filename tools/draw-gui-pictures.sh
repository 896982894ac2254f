#!/usr/bin/env bash
# Draws the front end's pictures into gui/resources with ImageMagick: the
# program icon, the icons of the editor windows and of the main window's file
# rows, the main window's logo, the About picture and the tooltip pictures of
# the parameter editor's rows. They are the project's own simple sketches; run this again after changing one and commit the results.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
resources="$root/gui/resources"
icons="$resources/Icons"
images="$resources/Images"
tips="$images/ToolTipImages"
mkdir -p "$icons" "$images" "$tips"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# No time stamps, so an unchanged picture keeps its bytes.
png_options=(-define png:exclude-chunks=date,time -strip)

green='#59860f'
dark='#3d5c0a'
ink='#333333'
accent='#c0392b'

# ---------------------------------------------------------------- program icon

# A green diamond cell standing on a grey platform line.
for size in 16 32 48; do
  s=$((size - 1))
  half=$((size / 2))
  convert -size "${size}x${size}" xc:none \
    -fill "$green" -stroke "$dark" -strokewidth 1 \
    -draw "polygon $half,1 $((s - 2)),$((half - 2)) $half,$((s - 4)) 2,$((half - 2))" \
    -fill none -stroke '#ffffff' \
    -draw "line $half,4 $half,$((s - 7))" \
    -stroke '#6b6b6b' -strokewidth 2 -draw "line 0,$((s - 1)) $s,$((s - 1))" \
    "${png_options[@]}" "$work/icon-$size.png"
done
convert "$work/icon-16.png" "$work/icon-32.png" "$work/icon-48.png" "$icons/Vorpex.ico"

# ---------------------------------------------------------------- button icons

# Drawn at twice the size they are shown at.
convert -size 40x40 xc:none -fill '#2f6db5' -stroke none -draw "circle 20,20 20,2" \
  -fill white -draw "rectangle 17,17 23,31" -draw "circle 20,11 20,7.5" \
  "${png_options[@]}" "$icons/InfoButton.png"

# Load: an open folder with an arrow out of it.
convert -size 28x28 xc:none -fill '#e8b84a' -stroke '#8a6a1c' -strokewidth 1.5 \
  -draw "polygon 2,8 10,8 12,11 24,11 24,25 2,25" \
  -fill '#f6d47a' -draw "polygon 5,14 27,14 24,25 2,25" \
  -fill "$green" -stroke "$dark" -draw "polygon 14,1 20,7 16,7 16,12 12,12 12,7 8,7" \
  "${png_options[@]}" "$icons/LoadIcon.png"

# Save: a floppy disk.
convert -size 28x28 xc:none -fill '#3b6ea8' -stroke '#22476f' -strokewidth 1.5 \
  -draw "polygon 2,2 22,2 26,6 26,26 2,26" \
  -fill white -stroke none -draw "rectangle 7,3 20,11" \
  -fill '#d9e3ee' -draw "rectangle 6,16 22,25" \
  -fill '#22476f' -draw "rectangle 15,4 18,10" \
  "${png_options[@]}" "$icons/SaveIcon.png"

# Reset: an arrow turning back on itself.
convert -size 24x24 xc:none -fill none -stroke "$ink" -strokewidth 3 \
  -draw "arc 3,3 21,21 -60,200" \
  -fill "$ink" -stroke none -draw "polygon 15,1 22,5 15,10" \
  "${png_options[@]}" "$icons/ResetIcon.png"
convert "$icons/ResetIcon.png" "$icons/ResetIcon.gif"

# About: a question mark in a circle.
convert -size 64x64 xc:none -fill '#ffffff' -stroke '#6a7683' -strokewidth 3 \
  -draw "circle 32,32 32,4" \
  -fill '#2f6db5' -stroke none -font DejaVu-Sans-Bold -pointsize 40 -gravity center \
  -draw "text 1,1 '?'" \
  "${png_options[@]}" "$icons/QuestionMark.png"

# The layout toggle: four arrows to the corners, and three stacked sheets.
cat >"$icons/FullScreen.svg" <<'EOF'
<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">
  <g fill="none" stroke="#000000" stroke-width="3" stroke-linecap="round" stroke-linejoin="round">
    <rect x="14" y="14" width="20" height="20"/>
    <path d="M4 14 V4 H14 M4 4 L12 12"/>
    <path d="M34 4 H44 V14 M44 4 L36 12"/>
    <path d="M4 34 V44 H14 M4 44 L12 36"/>
    <path d="M34 44 H44 V34 M44 44 L36 36"/>
  </g>
</svg>
EOF
cat >"$icons/TabScreen.svg" <<'EOF'
<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">
  <g fill="none" stroke="#000000" stroke-width="3" stroke-linejoin="round">
    <rect x="4" y="6" width="14" height="8"/>
    <rect x="4" y="20" width="14" height="8"/>
    <rect x="4" y="34" width="14" height="8"/>
    <rect x="22" y="6" width="22" height="36"/>
  </g>
</svg>
EOF

# The icons of the main window's file rows: new, edit and delete. Drawn in
# black; the window tints them.
cat >"$icons/ic_plus.svg" <<'EOF'
<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
  <circle cx="12" cy="12" r="10" fill="none" stroke="#000000" stroke-width="2"/>
  <path d="M12 6.5 V17.5 M6.5 12 H17.5" stroke="#000000" stroke-width="2.5" stroke-linecap="round"/>
</svg>
EOF
cat >"$icons/ic_edit.svg" <<'EOF'
<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
  <path d="M4 20 L5 15 L16 4 L20 8 L9 19 Z" fill="none" stroke="#000000" stroke-width="2" stroke-linejoin="round"/>
  <path d="M13.5 6.5 L17.5 10.5" stroke="#000000" stroke-width="2"/>
  <path d="M4 20 L5 15 L9 19 Z" fill="#000000"/>
</svg>
EOF
cat >"$icons/ic_remove.svg" <<'EOF'
<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
  <path d="M4 6 H20 M9 6 V3.5 H15 V6" fill="none" stroke="#000000" stroke-width="2" stroke-linejoin="round"/>
  <path d="M6 6 L7 21 H17 L18 6" fill="none" stroke="#000000" stroke-width="2" stroke-linejoin="round"/>
  <path d="M10 10 V17 M14 10 V17" stroke="#000000" stroke-width="2" stroke-linecap="round"/>
</svg>
EOF

# ---------------------------------------------------------------- About picture

# A lattice of diamond cells carrying a part above a platform.
about=(-fill '#dfe7ef' -stroke '#4f5964' -strokewidth 2 -draw "roundrectangle 24,20 232,80 8,8")
for ((y = 96; y + 32 <= 352; y += 32)); do
  for ((x = 32; x + 32 <= 224; x += 32)); do
    about+=(-fill none -stroke "$green" -strokewidth 3
      -draw "polygon $((x + 16)),$y $((x + 32)),$((y + 16)) $((x + 16)),$((y + 32)) $x,$((y + 16))")
  done
done
for ((x = 48; x <= 208; x += 32)); do
  about+=(-stroke "$dark" -strokewidth 3 -draw "line $x,96 $x,80")
done
about+=(-fill '#6b6b6b' -stroke none -draw "rectangle 8,356 248,372"
  -fill "$ink" -font DejaVu-Sans-Bold -pointsize 30 -draw "text 58,430 'Vorpex'")
convert -size 256x448 xc:none "${about[@]}" "${png_options[@]}" "$images/AboutLabel.png"

# ---------------------------------------------------------------- logo

# The main window's logo, drawn at twice the 48 pixels it is shown at: a
# diamond cell on a platform line and the product's name.
convert -size 320x96 xc:none \
  -fill "$green" -stroke "$dark" -strokewidth 3 -draw "polygon 44,6 80,44 44,82 8,44" \
  -fill none -stroke '#ffffff' -strokewidth 3 -draw "line 44,18 44,70" \
  -stroke '#6b6b6b' -strokewidth 6 -draw "line 2,90 86,90" \
  -fill "$ink" -stroke none -font DejaVu-Sans-Bold -pointsize 52 -draw "text 100,66 'Vorpex'" \
  "${png_options[@]}" "$images/Logo.png"

# ---------------------------------------------------------------- tooltip pictures

# Each picture is a 260 x 160 sketch: the part (grey), the support lattice
# (green) and the platform (dark grey), with red measures and labels.
D=()
add() { D+=("$@"); }
part() { add -fill '#c5ced8' -stroke '#4f5964' -strokewidth 1.5 -draw "rectangle $1,$2 $3,$4"; }
platform() { add -fill '#6b6b6b' -stroke none -draw "rectangle 10,146 250,152"; }
diamond() {  # left top cell
  local x=$1 y=$2 w=$3
  add -fill none -stroke "$green" -strokewidth 1.5 \
    -draw "polygon $((x + w / 2)),$y $((x + w)),$((y + w / 2)) $((x + w / 2)),$((y + w)) $x,$((y + w / 2))"
}
lattice() {  # x1 y1 x2 y2 cell
  local x y
  for ((y = $2; y + $5 <= $4; y += $5)); do
    for ((x = $1; x + $5 <= $3; x += $5)); do diamond "$x" "$y" "$5"; done
  done
}
tooth() {  # x top bottom: a contact narrowing towards the part
  add -fill "$green" -stroke "$dark" -strokewidth 1 -draw "polygon $(($1 - 2)),$2 $(($1 + 2)),$2 $(($1 + 6)),$3 $(($1 - 6)),$3"
}
harrow() {  # x1 x2 y
  add -fill "$accent" -stroke "$accent" -strokewidth 1.5 -draw "line $1,$3 $2,$3" \
    -draw "polygon $1,$3 $(($1 + 7)),$(($3 - 3)) $(($1 + 7)),$(($3 + 3))" \
    -draw "polygon $2,$3 $(($2 - 7)),$(($3 - 3)) $(($2 - 7)),$(($3 + 3))"
}
varrow() {  # x y1 y2
  add -fill "$accent" -stroke "$accent" -strokewidth 1.5 -draw "line $1,$2 $1,$3" \
    -draw "polygon $1,$2 $(($1 - 3)),$(($2 + 7)) $(($1 + 3)),$(($2 + 7))" \
    -draw "polygon $1,$3 $(($1 - 3)),$(($3 - 7)) $(($1 + 3)),$(($3 - 7))"
}
label() {  # x y text
  add -fill "$ink" -stroke none -font DejaVu-Sans -pointsize 11 -draw "text $1,$2 '$3'"
}
line() {  # x1 y1 x2 y2 [colour]
  add -fill none -stroke "${5:-$accent}" -strokewidth 1.5 -draw "line $1,$2 $3,$4"
}
dashed() {  # x1 y1 x2 y2
  add -fill none -stroke '#7f8c8d' -strokewidth 1 -draw "stroke-dasharray 4 3 line $1,$2 $3,$4"
}
scene() {  # a part held by a lattice standing on the platform
  part 50 14 210 46
  lattice 70 66 190 146 20
  local x
  for ((x = 80; x <= 180; x += 20)); do tooth "$x" 46 66; done
  platform
}
envelope() {  # a box in perspective
  add -fill none -stroke '#4f5964' -strokewidth 1.5 \
    -draw "polygon 40,60 160,60 160,140 40,140" -draw "polygon 40,60 90,25 210,25 160,60" \
    -draw "line 160,140 210,105" -draw "line 210,25 210,105"
  dashed 40 140 90 105
  dashed 90 105 210 105
  dashed 90 25 90 105
}
cylinder() {
  add -fill none -stroke '#4f5964' -strokewidth 1.5 \
    -draw "ellipse 130,40 70,16 0,360" -draw "ellipse 130,130 70,16 0,180" \
    -draw "line 60,40 60,130" -draw "line 200,40 200,130"
  add -fill none -stroke '#7f8c8d' -strokewidth 1 -draw "stroke-dasharray 4 3 ellipse 130,130 70,16 180,360"
}
finish() {
  convert -size 260x160 xc:white "${D[@]}" "${png_options[@]}" +dither -colors 32 "PNG8:$tips/$1"
  D=()
}

envelope; add -fill "$accent" -stroke none -draw "circle 40,140 40,135"; label 46 156 'minimum (x, y, z)'
finish BuildEnvelopeMinimum.png
envelope; harrow 40 160 150; label 92 144 'x'
finish BuildEnvelopeMaximumX.png
envelope; add -fill "$accent" -stroke "$accent" -strokewidth 1.5 -draw "line 166,146 214,112"; label 196 140 'y'
finish BuildEnvelopeMaximumY.png
envelope; varrow 225 25 105; label 232 70 'z'
finish BuildEnvelopeMaximumZ.png
cylinder; varrow 222 40 130; label 228 90 'z'
finish BuildEnvelopeMaximumZCircular.png
cylinder; add -fill "$accent" -stroke none -draw "circle 130,130 130,125"; label 110 156 'center, minimum z'
finish BuildEnvelopeMinimumZCircular.png
cylinder; add -fill "$accent" -stroke none -draw "circle 130,40 130,36"; harrow 130 200 40; label 152 34 'radius'
finish BuildEnvelopeRadius.png

part 40 14 220 46; add -fill "$green" -stroke "$dark" -draw "polygon 118,46 142,46 150,146 110,146"; platform
harrow 118 142 60; label 150 64 'close to part width'
finish CloseToPartWidth.png
part 40 14 220 46; add -fill none -stroke "$green" -strokewidth 2 -draw "rectangle 115,46 145,146"; platform
harrow 115 145 110; label 150 114 'w'; varrow 100 46 146; label 86 100 'h'; label 160 80 'h / w'
finish 'Column Height To Width Ratio.png'
scene; harrow 70 190 60; label 96 76 'connection width'
finish ConnectionWidth.png
part 50 14 210 46; lattice 70 46 190 126 20; add -fill "$green" -stroke "$dark" -draw "polygon 70,126 190,126 200,146 60,146"
platform; harrow 60 200 136; label 82 132 'connection width'
finish ConnectionWidthBottom.png
part 40 14 220 56; add -fill "$green" -stroke "$dark" -draw "polygon 126,56 134,56 150,96 110,96"; lattice 90 96 170 146 20; platform
varrow 170 56 72; dashed 134 72 176 72; label 178 68 'margin'
finish ContactMargin.png
part 40 14 220 56; lattice 90 56 170 106 20; add -fill "$green" -stroke "$dark" -draw "polygon 110,106 150,106 134,146 126,146"; platform
varrow 170 130 146; dashed 134 130 176 130; label 178 140 'margin'
finish ContactMarginBottom.png
part 40 14 220 56; add -fill "$green" -stroke "$dark" -draw "polygon 122,56 138,56 150,96 110,96"; lattice 90 96 170 146 20; platform
harrow 122 138 66; label 146 70 'contact width'
finish ContactWidth.png
part 40 14 220 56; lattice 90 56 170 106 20; add -fill "$green" -stroke "$dark" -draw "polygon 110,106 150,106 138,146 122,146"; platform
harrow 122 138 136; label 146 134 'contact width'
finish ContactWidthBottom.png

diamond 80 20 100; line 130 120 130 70 "$ink"; line 130 120 170 70 "$ink"
add -fill none -stroke "$accent" -strokewidth 1.5 -draw "arc 110,100 150,140 270,309"; label 140 100 'angle'
finish 'Diamond Angle.png'
diamond 80 20 100; harrow 80 180 140; label 105 156 'diamond width'
finish 'Diamond Width.png'
add -fill none -stroke "$green" -strokewidth 10 -draw "polygon 130,20 210,80 130,140 50,80"
add -fill none -stroke "$accent" -strokewidth 1 -draw "rectangle 120,15 140,25"; label 146 22 'edge thickness (z)'
finish 'Edge Thickness.png'
add -fill none -stroke "$green" -strokewidth 10 -draw "polygon 130,20 210,80 130,140 50,80"
harrow 168 182 66; label 186 62 'edge width'
finish 'Edge Width.png'
part 40 14 220 46; lattice 70 80 190 146 20
add -fill "$green" -stroke "$dark" -draw "rectangle 70,66 190,80"; platform
varrow 205 66 80; label 212 78 'h'
finish HorizontalConnectionHeight.png

part 20 40 240 120
for p in "70,80" "130,80" "190,80"; do
  add -fill "$accent" -stroke none -draw "circle $p ${p%,*},$((${p#*,} - 3))"
  add -fill none -stroke "$green" -strokewidth 1.5 -draw "circle $p ${p%,*},$((${p#*,} - 28))"
done
harrow 130 158 80; label 104 140 'influence region'
finish InfluenceRegion.png
part 30 14 230 46; lattice 50 66 210 146 40
add -fill white -stroke none -draw "rectangle 90,66 170,146"; lattice 90 66 170 146 20; platform
label 60 62 'inner hull: wider cells'
finish 'Inner Hull Reduction Level.png'
part 90 14 170 106; lattice 30 66 230 146 20; add -fill white -stroke none -draw "rectangle 78,66 182,110"
part 90 14 170 106; platform; harrow 170 182 90; label 186 94 'margin'
finish 'Margin To Part.png'
scene; add -fill '#8f9da9' -stroke '#4f5964' -draw "rectangle 60,116 200,146"; varrow 215 116 146; label 222 136 'h'
finish 'Maximum Foundation Height.png'
scene; add -fill '#8f9da9' -stroke '#4f5964' -draw "rectangle 60,116 200,146"
add -fill white -stroke '#4f5964' -draw "polygon 110,146 120,130 130,146" -draw "polygon 150,146 160,130 170,146"
varrow 185 130 146; label 192 136 'notch'
finish 'Maximum Foundation Notch Height.png'
part 90 30 170 80; add -fill none -stroke "$green" -strokewidth 1.5 -draw "rectangle 50,10 210,100"
harrow 170 210 55; label 100 124 'offset around the part'
finish 'Maximum Offset Around Part.png'
part 50 14 210 46; add -fill '#cfe3b0' -stroke "$green" -strokewidth 2 -draw "rectangle 70,66 190,146"; platform
label 82 110 'no perforations'
finish 'Minimize Perforations.png'
add -fill '#c5ced8' -stroke '#4f5964' -strokewidth 1.5 -draw "polygon 40,140 220,140 220,40"; platform
add -fill none -stroke "$accent" -strokewidth 1.5 -draw "arc 10,110 70,170 -30,0"; label 80 132 'self support angle'
finish MinimumSelfSupportAngle.png
part 40 40 200 80; add -fill '#c5ced8' -stroke '#4f5964' -draw "rectangle 200,40 240,56"
dashed 200 56 200 110; harrow 200 240 100; label 150 120 'no support offset'
finish NoSupportOffset.png
part 30 14 230 46; lattice 50 66 210 146 20; add -fill none -stroke "$green" -strokewidth 3 -draw "rectangle 50,66 210,146"; platform
label 60 62 'outer hull: larger perforations'
finish 'Outer Hull Reduction Level.png'
part 40 14 220 56; tooth 130 40 96; lattice 90 96 170 146 20; platform
varrow 150 40 56; dashed 120 40 160 40; label 158 48 'penetration'
finish PenetrationLength.png
part 40 14 220 56; lattice 90 56 170 126 20; add -fill "$green" -stroke "$dark" -draw "polygon 126,126 134,126 134,156 126,156"; platform
varrow 150 146 156; label 158 154 'penetration'
finish PenetrationLengthBottom.png
part 40 14 220 56; tooth 130 56 96; lattice 90 96 170 146 20; platform
harrow 124 136 66; label 142 70 'point contact width'
finish PointContactWidth.png
scene; add -fill '#8f9da9' -stroke '#4f5964' -draw "rectangle 60,116 200,146" -draw "rectangle 60,86 66,116" -draw "rectangle 194,86 200,116"
varrow 215 86 146; label 150 80 'rigid start'
finish 'Rigid Foundation Start.png'
lattice 60 20 200 140 35; add -fill none -stroke "$accent" -strokewidth 1.5 -draw "arc 40,0 220,160 200,250"
add -fill "$accent" -stroke none -draw "polygon 110,8 100,2 102,14"; label 150 156 'rotation around z'
finish 'Rotation Around Z.png'
part 40 30 220 110; add -fill "$accent" -stroke none -draw "circle 60,70 60,67"; harrow 40 60 90; label 66 94 'xy offset'
finish XYOffset.png
