#!/usr/bin/env bash
# Draws the application icons (a white rocket with an orange flame on a deep-blue disc) with
# ImageMagick, and the raw 32x32 RGBA window icon compiled into the shell. Re-run after a change.
set -euo pipefail
cd "$(dirname "$0")"

master=$(mktemp --suffix=.png)
trap 'rm -f "$master"' EXIT
convert -size 1024x1024 xc:none \
  -fill '#1b2a6b' -draw 'circle 512,512 512,40' \
  -fill '#ff8a1f' -draw 'polygon 452,700 572,700 512,930' \
  -fill '#ffd23f' -draw 'polygon 477,700 547,700 512,840' \
  -fill '#e8ecf8' -draw 'polygon 372,640 452,520 452,720' \
  -fill '#e8ecf8' -draw 'polygon 652,640 572,520 572,720' \
  -fill '#ffffff' -draw 'path "M 512,130 C 620,230 620,520 580,720 L 444,720 C 404,520 404,230 512,130 Z"' \
  -fill '#3fa9f5' -draw 'circle 512,400 512,450' \
  "$master"

for size in 32 64 128 256 512; do
  convert "$master" -resize ${size}x${size} "png32:${size}x${size}.png"
done
mv 256x256.png 128x128@2x.png
mv 512x512.png icon.png
for size in 30 44 71 89 107 142 150 284 310; do
  convert "$master" -resize ${size}x${size} "png32:Square${size}x${size}Logo.png"
done
convert "$master" -resize 50x50 png32:StoreLogo.png
convert "$master" -define icon:auto-resize=256,128,64,48,32,16 icon.ico

# icns: the 'icns' header, then one 'ic07' (128x128 PNG) and one 'ic09' (512x512 PNG) element.
python3 - <<'PY'
import struct
def element(kind, path):
    data = open(path, 'rb').read()
    return kind + struct.pack('>I', len(data) + 8) + data
body = element(b'ic07', '128x128.png') + element(b'ic09', 'icon.png')
open('icon.icns', 'wb').write(b'icns' + struct.pack('>I', len(body) + 8) + body)
PY

convert 32x32.png -depth 8 rgba:32x32.rgba
convert "$master" -resize 256x256 png32:../ui/public/favicon.png
