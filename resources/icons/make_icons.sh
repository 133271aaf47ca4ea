#!/usr/bin/env bash
# Redraws the editor's icon files and splash image with ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
TEAL='#00616a'
LIGHT='#4fb3ba'
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The mark: "QV" on a teal rounded square; the inner ring only where it stays crisp.
mark() {  # size ring(0/1) out
  local s=$1 ring=$2 out=$3
  local r=$((s * 19 / 100)) m=$((s * 3 / 100)) e=$((s - 1 - s * 3 / 100))
  local args=(-size "${s}x${s}" xc:none -fill "$TEAL" -draw "roundrectangle $m,$m $e,$e $r,$r")
  if [ "$ring" = 1 ]; then
    local i=$((s * 9 / 100)) j=$((s - 1 - s * 9 / 100)) ri=$((s * 14 / 100)) w=$((s * 2 / 100))
    args+=(-fill none -stroke "$LIGHT" -strokewidth "$w" -draw "roundrectangle $i,$i $j,$j $ri,$ri" -stroke none)
  fi
  local pt=$((s * 40 / 100))
  [ "$ring" = 1 ] || pt=$((s * 46 / 100))
  convert "${args[@]}" -fill white -font "$FONT" -pointsize "$pt" -gravity center \
    -annotate +0+$((s / 64)) 'QV' -depth 8 "PNG32:$out"
}

mark 256 1 app_icon.png
for s in 16 24 32; do mark $s 0 "$tmp/$s.png"; done
for s in 48 64 128 256; do mark $s 1 "$tmp/$s.png"; done
convert "$tmp"/16.png "$tmp"/24.png "$tmp"/32.png "$tmp"/48.png "$tmp"/64.png "$tmp"/128.png "$tmp"/256.png app_icon.ico

# Splash 600 x 400: dark ground, the mark, the product name; the editor draws
# the version band from y 220 (0.55 of the height).
mark 150 1 "$tmp/splash_mark.png"
convert -size 600x400 gradient:'#1e2a2c'-'#141a1b' \
  "$tmp/splash_mark.png" -gravity north -geometry +0+38 -composite \
  -fill white -font "$FONT" -pointsize 28 -gravity south -annotate +0+46 'QORS-V' \
  -depth 8 PNG24:splash.png

# Style sheet indicators: tree branches and the combo-box arrow.
tri() {  # points out
  convert -size 12x12 xc:none -fill '#c8c8c8' -draw "polygon $1" "$2"
}
tri '3,2 9,6 3,10' branch_closed.png
tri '2,3 10,3 6,9' branch_open.png
convert -size 12x12 xc:none -fill '#d4d4d4' -draw 'polygon 2,4 10,4 6,9' arrow_down.png
convert -size 12x12 xc:none -fill '#d4d4d4' -draw 'polygon 2,8 10,8 6,3' arrow_up.png
