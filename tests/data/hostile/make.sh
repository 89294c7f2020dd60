#!/usr/bin/env bash
# Makes the small hostile HEIF, AVIF and JPEG XL files the tests read, with
# general encoders (Debian: libheif-examples, libavif-bin, libjxl-tools,
# imagemagick): pictures of one colour, so that a few bytes declare many
# pixels, and files whose header declares another size than the one coded;
# and real pictures that compress as well, at each encoder's defaults: an A4
# page scanned at 600 dpi, in grey, and a sky at 16 bits a channel.
# Usage: bash tests/data/hostile/make.sh   (rewrites the files in its folder)
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ispe set to width x height wherever it stands, the coded frame left as it is.
lie() {
  python3 - "$1" "$2" "$3" "$4" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.find(b'ispe')
while at >= 0:
    data[at + 8:at + 16] = struct.pack('>II', int(sys.argv[3]), int(sys.argv[4]))
    at = data.find(b'ispe', at + 4)
open(sys.argv[2], 'wb').write(data)
PY
}

convert -size 8192x8192 xc:'rgb(40,90,200)' PNG24:"$work/flat8192.png"
avifenc -s 10 "$work/flat8192.png" flat-8192.avif >/dev/null
heif-enc -q 30 "$work/flat8192.png" -o flat-8192.heic >/dev/null
cjxl -d 1 -e 1 "$work/flat8192.png" flat-8192.jxl >/dev/null 2>&1
convert -size 12000x8000 xc:'rgb(200,60,30)' PNG24:"$work/flat12000.png"
avifenc -s 10 "$work/flat12000.png" "$work/honest.avif" >/dev/null
lie "$work/honest.avif" coded-12000x8000-declared-40x96.avif 40 96
convert -size 2048x2048 xc:'rgb(200,60,30)' PNG24:"$work/flat2048.png"
heif-enc -q 30 "$work/flat2048.png" -o "$work/honest.heic" >/dev/null
lie "$work/honest.heic" coded-2048-declared-40x96.heic 40 96
convert -size 4960x7016 xc:white -fill black -draw "rectangle 400,500 4500,560" \
  -draw "rectangle 400,800 3000,830" -draw "rectangle 400,1000 4200,1030" -draw "rectangle 400,1200 4100,1230" \
  -draw "rectangle 400,6000 2000,6030" -colorspace Gray -define png:color-type=0 -depth 8 "$work/page.png"
avifenc "$work/page.png" page-600dpi.avif >/dev/null
heif-enc "$work/page.png" -o page-600dpi.heic >/dev/null
cjxl "$work/page.png" page-600dpi.jxl >/dev/null 2>&1
convert -size 4000x6000 gradient:'#1e5aa0-#c8dcf0' -rotate 90 -depth 16 PNG48:"$work/sky.png"
avifenc "$work/sky.png" sky-6000x4000-16.avif >/dev/null
heif-enc "$work/sky.png" -o sky-6000x4000-16.heic >/dev/null
cjxl "$work/sky.png" sky-6000x4000-16.jxl >/dev/null 2>&1
ls -l
