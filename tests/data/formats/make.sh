#!/usr/bin/env bash
# Makes the small WebP, HEIF, AVIF and JPEG XL pictures the tests read, each
# with general encoders (Debian: webp, libheif-examples, libavif-bin,
# libjxl-tools, imagemagick, libimage-exiftool-perl). Every picture shows the
# same upright quadrants (red, green / blue, white; 40 x 96) however it stores
# them, except p3-red.*, a Display P3 pure red, and the noted second frames.
# Usage: bash tests/data/formats/make.sh   (rewrites the pictures in its folder)
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -size 20x48 xc:red xc:lime +append \( -size 20x48 xc:blue xc:white +append \) -append +repage \
  PNG24:"$work/q.png"
convert "$work/q.png" -depth 16 PNG48:"$work/q16.png"
# The second frame of the animations: all black.
convert -size 40x96 xc:black PNG24:"$work/black.png"
# Transparent left half: over black, the left quadrants show black.
convert "$work/q.png" -alpha set -region 20x96+0+0 -alpha transparent +region PNG32:"$work/qa.png"
# Stored turned by a quarter clockwise, as a camera on its side stores it.
convert "$work/q.png" -rotate 90 +repage PNG24:"$work/q-cw.png"
convert "$work/q.png" -rotate -90 +repage PNG24:"$work/q-ccw.png"
convert "$work/q.png" -flip +repage PNG24:"$work/q-flipped.png"
# Display P3's pure red in P3's own values, with no profile: the files say what they are.
convert -size 16x16 'xc:rgb(234,51,35)' PNG24:"$work/p3-red.png"

cwebp -quiet -q 90 "$work/q.png" -o lossy.webp
cwebp -quiet -lossless "$work/q.png" -o lossless.webp
cwebp -quiet -lossless -exact "$work/qa.png" -o alpha.webp
img2webp -lossless -d 100 "$work/q.png" "$work/black.png" -o animated.webp >/dev/null 2>&1
cwebp -quiet -lossless "$work/q-ccw.png" -o orientation-6.webp
exiftool -q -overwrite_original -n -Orientation=6 orientation-6.webp

heif-enc -q 90 "$work/q.png" -o plain.heic >/dev/null
heif-enc -q 90 "$work/qa.png" -o alpha.heic >/dev/null
heif-enc -q 90 -b 10 "$work/q16.png" -o deep-10.heic >/dev/null

avifenc -s 8 "$work/q.png" plain.avif >/dev/null
avifenc -s 8 -d 10 "$work/q.png" deep-10.avif >/dev/null
avifenc -s 8 -d 12 "$work/q.png" deep-12.avif >/dev/null
avifenc -s 8 "$work/qa.png" alpha.avif >/dev/null
# An animation (brand avis) whose still image is its first frame.
avifenc -s 8 "$work/q.png" "$work/black.png" animated.avif >/dev/null
# Turned back a quarter anti-clockwise, and mirrored top to bottom, as the file declares.
avifenc -s 8 --irot 1 "$work/q-cw.png" irot.avif >/dev/null
avifenc -s 8 --imir 0 "$work/q-flipped.png" imir.avif >/dev/null
# Lossless in P3 primaries with sRGB's transfer (nclx 12/13/0).
avifenc -s 8 -l --cicp 12/13/0 "$work/p3-red.png" p3-red.avif >/dev/null

cjxl -d 0 "$work/q.png" lossless.jxl >/dev/null 2>&1
cjxl -d 1 "$work/q.png" lossy.jxl >/dev/null 2>&1
cjxl -d 0 "$work/qa.png" alpha.jxl >/dev/null 2>&1
cjxl -d 0 "$work/q16.png" deep-16.jxl >/dev/null 2>&1
convert "$work/q.png" -quality 95 "$work/q.jpg"
cjxl "$work/q.jpg" recompressed-jpeg.jxl >/dev/null 2>&1
convert -delay 10 "$work/q.png" "$work/black.png" "$work/animated.gif"
cjxl -d 0 "$work/animated.gif" animated.jxl >/dev/null 2>&1
ls -l

# HDR and wide-gamut colour: the same SDR picture (hdr-reference.png) as PQ and HLG
# signals in BT.2020, reference white at 203 cd/m2, and in Display P3, each tagged
# with its code points (cICP in PNG, nclx in AVIF, the colour encoding in JPEG XL).
python3 make_hdr.py .
avifenc -s 8 -d 10 -y 444 --min 0 --max 2 --cicp 9/16/9 pq-bt2020.png pq.avif >/dev/null
avifenc -s 8 -d 10 -y 444 --min 0 --max 2 --cicp 9/18/9 hlg-bt2020.png hlg.avif >/dev/null
cjxl -d 0 -x color_space=RGB_D65_202_Rel_PeQ pq-bt2020.png pq-lossless.jxl >/dev/null 2>&1
cjxl -d 0.5 -x color_space=RGB_D65_202_Rel_PeQ pq-bt2020.png pq-lossy.jxl >/dev/null 2>&1
cjxl -d 0 -x color_space=RGB_D65_202_Rel_HLG hlg-bt2020.png hlg-lossless.jxl >/dev/null 2>&1
# Highlights in colour at a declared peak (intensity target) of 4000 cd/m2.
cjxl -d 0 --intensity_target=4000 -x color_space=RGB_D65_202_Rel_PeQ pq-highlights.png pq-highlights-4000.jxl >/dev/null 2>&1
