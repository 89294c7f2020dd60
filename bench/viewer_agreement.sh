#!/usr/bin/env bash
# How closely hamconv's frame agrees with what a photo viewer shows, for pictures
# as people have them. ImageMagick is the viewer: it decodes each picture on its
# own (orientation with -auto-orient, profiles with -profile) and scales it to
# 448 x 1120 with a triangle filter; hamconv_viewer_agreement prints the PSNR of
# hamconv's frame against that. Below 35 dB the two show different pictures;
# above, what is left is the two scalers' difference (the plain JPEG row).
# The photos: three of mate-backgrounds' nature set (Debian package, fetched
# with apt-get download), enlarged to 4032 x 3024 as a 12-megapixel phone takes them.
# Then the damaged and misnamed files: what the command line says about each.
# Usage: bash bench/viewer_agreement.sh [build-dir]   (also a build of an older tree)
# Set HAMCONV_VIEWER_WORK=DIR to keep the pictures in DIR and reuse them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[[ $build = /* ]] || build="$(pwd)/$build"
measure="$build/bench/hamconv_viewer_agreement"
cli="$build/cli/hamconv-cli"
[[ -x $measure && -x $cli ]] || { echo "build first: cmake --build $build" >&2; exit 2; }
for package in imagemagick icc-profiles-free ffmpeg; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$package"; }
done

if [[ -n ${HAMCONV_VIEWER_WORK:-} ]]; then
  work=$HAMCONV_VIEWER_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
# Each with an EXIF block, where ImageMagick writes the orientation, and one that ImageMagick makes linear.
photos=(Wood Storm Dune)
export QT_QPA_PLATFORM=offscreen

view() {  # view PICTURE OUTPUT.png [ImageMagick options applied before scaling]
  local picture=$1 out=$2
  shift 2
  convert "$picture" "$@" -filter Triangle -resize '448x1120!' "$out"
}

make_pictures() {
  if [[ -f $work/ready ]]; then return; fi
  mkdir -p "$work/package"
  echo "fetching mate-backgrounds (apt-get download, into $work)"
  (cd "$work/package" && apt-get download -qq mate-backgrounds 2>/dev/null && dpkg-deb -x ./*.deb .)
  local orientations=(TopLeft TopRight BottomRight BottomLeft LeftTop RightTop RightBottom LeftBottom)
  for photo in "${photos[@]}"; do
    local p="$work/$photo"
    convert "$work/package/usr/share/backgrounds/mate/nature/$photo.jpg" -resize '4032x3024!' -quality 92 "$p.jpg"
    convert "$p.jpg" -resize '2016x1512!' "$p-small.png"
    view "$p.jpg" "$p.jpg.view.png"
    for o in 1 2 3 4 5 6 7 8; do
      convert "$p.jpg" -orient "${orientations[o - 1]}" "$p-o$o.jpg"
      [[ $(identify -format '%[orientation]' "$p-o$o.jpg") = "${orientations[o - 1]}" ]] ||
        { echo "$p-o$o.jpg holds no orientation" >&2; exit 1; }
      convert "$p-small.png" -orient "${orientations[o - 1]}" -compress lzw "$p-o$o.tif"
      view "$p-o$o.jpg" "$p-o$o.jpg.view.png" -auto-orient
      view "$p-o$o.tif" "$p-o$o.tif.view.png" -auto-orient
    done
    convert "$p-small.png" -colorspace RGB "$p-linear.png"
    [[ $(identify -format '%[gamma]' "$p-linear.png") = 1 ]] || { echo "$p-linear.png is not linear" >&2; exit 1; }
    view "$p-linear.png" "$p-linear.png.view.png" -colorspace sRGB
    convert "$p.jpg" -gravity center -crop 3024x3024+0+0 +repage "$p-square.png"
    for size in 16 32 128 256 1024; do convert "$p-square.png" -resize "${size}x$size!" "$p-$size.png"; done
    convert "$p-16.png" "$p-32.png" "$p-256.png" "$p.ico"  # smallest first
    view "$p-256.png" "$p.ico.view.png"
    # ICNS: a 128 px entry, then a 1024 px one.
    python3 - "$p-128.png" "$p-1024.png" "$p.icns" <<'EOF'
import struct, sys
blocks = b"".join(kind + struct.pack(">I", 8 + len(data)) + data
                  for kind, data in ((b"ic07", open(sys.argv[1], "rb").read()), (b"ic10", open(sys.argv[2], "rb").read())))
open(sys.argv[3], "wb").write(b"icns" + struct.pack(">I", 8 + len(blocks)) + blocks)
EOF
    view "$p-1024.png" "$p.icns.view.png"
  done
  # Damaged and misnamed files, from the first photo.
  local p="$work/${photos[0]}"
  cp "$p-small.png" "$work/png-saved-as.jpg"
  cp "$p.jpg" "$work/jpeg-saved-as.png"
  convert "$p-small.png" -colors 256 "$work/gif-saved-as.jpg"
  convert "$p-small.png" "webp:$work/webp-saved-as.jpg"
  head -c 5000 "$p-small.png" > "$work/damaged.png"
  head -c "$(($(stat -c %s "$p.jpg") / 2))" "$p.jpg" > "$work/half.jpg"
  head -c "$(($(stat -c %s "$p.jpg") - 2))" "$p.jpg" > "$work/no-end-marker.jpg"
  convert "$p-small.png" -colors 256 "$work/whole.gif"
  head -c "$(($(stat -c %s "$work/whole.gif") / 2))" "$work/whole.gif" > "$work/half.gif"
  touch "$work/ready"
}

# Profiles: sRGB and Adobe RGB as other programs have them (icc-profiles-free), and
# Qt's Display P3 (Debian has no other): the photo is converted into each and back.
make_profile_pictures() {
  if [[ -f $work/ready-profiles ]]; then return; fi
  local srgb=/usr/share/color/icc/sRGB.icc adobe=/usr/share/color/icc/compatibleWithAdobeRGB1998.icc
  "$measure" --profile displayp3 "$work/p3.icc"
  for photo in "${photos[@]}"; do
    local p="$work/$photo"
    for space in p3 adobergb; do
      local profile="$work/p3.icc"
      [[ $space = adobergb ]] && profile=$adobe
      for ext in jpg png tif; do
        convert "$p-small.png" -profile "$srgb" -profile "$profile" "$p-$space.$ext"
        view "$p-$space.$ext" "$p-$space.$ext.view.png" -profile "$srgb"
      done
    done
  done
  touch "$work/ready-profiles"
}

# WebP, HEIC, AVIF and JPEG XL made by their own encoders from the photo, each
# decoded by its own decoder (dwebp, heif-convert, avifdec, djxl) for the
# viewer's side; phone photos as phones store them: a portrait Display P3 JPEG
# on its side with EXIF orientation 6, a PNG with its orientation in eXIf; and
# the PNG ImageMagick writes (gAMA 1/2.2 with sRGB's chromaticities).
make_format_pictures() {
  if [[ -f $work/ready-formats ]]; then return; fi
  for package in webp libheif-examples libavif-bin libjxl-tools libimage-exiftool-perl; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$package"; }
  done
  local srgb=/usr/share/color/icc/sRGB.icc
  for photo in "${photos[@]}"; do
    local p="$work/$photo"
    cwebp -quiet -q 90 "$p-small.png" -o "$p.webp"
    dwebp -quiet "$p.webp" -o "$p.webp.decoded.png"
    heif-enc -q 90 "$p-small.png" -o "$p.heic" >/dev/null
    heif-convert "$p.heic" "$p.heic.decoded.png" >/dev/null
    avifenc -s 8 "$p-small.png" "$p.avif" >/dev/null
    avifdec "$p.avif" "$p.avif.decoded.png" >/dev/null
    cjxl -d 1 -e 3 "$p-small.png" "$p.jxl" >/dev/null 2>&1
    djxl "$p.jxl" "$p.jxl.decoded.png" >/dev/null 2>&1
    for ext in webp heic avif jxl; do view "$p.$ext.decoded.png" "$p.$ext.view.png"; done
    view "$p-small.png" "$p-small.png.view.png"
    # Stored on its side (turned a quarter anti-clockwise), to be turned back by orientation 6.
    convert "$p-small.png" -profile "$srgb" -profile "$work/p3.icc" -rotate -90 -quality 92 "$p-p3-o6.jpg"
    exiftool -q -overwrite_original -n -Orientation=6 "$p-p3-o6.jpg"
    cp "$p-small.png.view.png" "$p-p3-o6.jpg.view.png"
    convert "$p-small.png" -rotate -90 "$p-exif-o6.png"
    exiftool -q -q -overwrite_original -n -Orientation=6 "$p-exif-o6.png"  # quiet about eXIf after IDAT
    cp "$p-small.png.view.png" "$p-exif-o6.png.view.png"
    cp "$p.heic" "$p-heic-as.jpg" && cp "$p.heic.view.png" "$p-heic-as.jpg.view.png"
    cp "$p.avif" "$p-avif-as.jpg" && cp "$p.avif.view.png" "$p-avif-as.jpg.view.png"
  done
  touch "$work/ready-formats"
}

# TGA of every kind: ImageMagick writes most; a few lines of Python the colour map with
# alpha, which it does not. The viewer is FFmpeg's decoder (netpbm's tgatoppm agrees):
# ImageMagick 6.9.11 stores and reads the rows of a TGA from the bottom corners in the
# order of the top ones, so its pictures stand upside down in every other reader. Only
# for 16-bit pixels with an alpha bit, which FFmpeg reads without alpha, ImageMagick's
# reading is the viewer, turned the right way up.
make_tga_pictures() {
  if [[ -f $work/ready-tga ]]; then return; fi
  for photo in "${photos[@]}"; do
    local p="$work/$photo"
    convert "$p-small.png" "$p.tga"
    convert "$p-small.png" -compress RLE "$p-rle.tga"
    convert "$p-small.png" -depth 5 "$p-16.tga"
    convert "$p-small.png" -colors 256 -type Palette "$p-mapped.tga"
    convert "$p-small.png" -colors 256 -type Palette -compress RLE "$p-mapped-rle.tga"
    convert "$p-small.png" -colorspace Gray "$p-grey.tga"
    convert "$p-small.png" -colorspace Gray -compress RLE "$p-grey-rle.tga"
    for corner in TopLeft TopRight BottomRight; do
      convert "$p-small.png" -orient "$corner" -compress RLE "$p-$corner.tga"
    done
    # Alpha fading from left to right.
    convert "$p-small.png" -alpha set -channel A -fx 'i/w' +channel "$p-alpha.png"
    convert "$p-alpha.png" -compress RLE "$p-alpha.tga"
    convert "$p-alpha.png" -depth 5 "$p-alpha-16.tga"
    convert "$p-alpha.png" -colors 256 -depth 8 rgba:- |
      python3 -c "$tga_writer" "$(identify -format '%w %h' "$p-alpha.png")" "$p-alpha-mapped.tga"
    for tga in "$p".tga "$p"-*.tga; do
      case $tga in
        *-alpha-16.tga) view "$tga" "$tga.view.png" -flip -background black -alpha remove ;;
        *-alpha*) ffmpeg -loglevel error -i "$tga" -f image2pipe -c:v png - |
          view png:- "$tga.view.png" -background black -alpha remove ;;
        *) ffmpeg -loglevel error -i "$tga" -f image2pipe -c:v png - | view png:- "$tga.view.png" ;;
      esac
    done
  done
  touch "$work/ready-tga"
}

# Writes the RGBA pixels on stdin, WIDTH x HEIGHT, as a colour-mapped TGA with 32-bit
# entries, run-length coded from the bottom row up.
tga_writer='
import struct, sys
width, height = map(int, sys.argv[1].split())
rgba = sys.stdin.buffer.read()
rows = [[rgba[i:i + 4] for i in range(y * width * 4, (y + 1) * width * 4, 4)] for y in range(height)]
pixels = [p for row in reversed(rows) for p in row]
def runs(values):  # run packets of up to 128, across ends of rows
    out, i = bytearray(), 0
    while i < len(values):
        n = 1
        while i + n < len(values) and n < 128 and values[i + n] == values[i]:
            n += 1
        out += bytes([0x80 | (n - 1)]) + values[i]
        i += n
    return bytes(out)
def header(kind, map_length, map_bits, bits, alpha_bits):
    return struct.pack("<BBBHHBHHHHBB", 0, 1 if map_length else 0, kind, 0, map_length, map_bits,
                       0, 0, width, height, bits, alpha_bits)
colours = sorted(set(pixels))
index = {c: i for i, c in enumerate(colours)}
entries = b"".join(bytes([c[2], c[1], c[0], c[3]]) for c in colours)
with open(sys.argv[2], "wb") as f:
    f.write(header(9, len(colours), 32, 8, 8) + entries + runs([bytes([index[p]]) for p in pixels]))
'

# row NAME SUFFIX...: mean and lowest PSNR over the photos' pictures with those suffixes.
row() {
  local name=$1
  shift
  local values=()
  for photo in "${photos[@]}"; do
    for suffix in "$@"; do
      local picture="$work/$photo$suffix"
      local result
      result=$("$measure" "$picture" "$picture.view.png" 2>&1 || true)
      values+=("${result%% dB}")
    done
  done
  printf '%-44s %s\n' "$name" "$(printf '%s\n' "${values[@]}" | awk '
    $1 ~ /^[0-9.]+$/ { n++; sum += $1; if (min == "" || $1 < min) min = $1; next } { refused++ }
    END { if (n) printf "mean %.1f dB, lowest %.1f dB over %d", sum / n, min, n; if (refused) printf ", %d refused", refused }')"
}

make_pictures
make_profile_pictures
make_format_pictures
make_tga_pictures
echo "PSNR of hamconv's frame against the viewer's, with $measure:"
row "plain sRGB JPEG (the scalers' difference)" .jpg
for o in 2 3 4 5 6 7 8; do row "JPEG, EXIF orientation $o" "-o$o.jpg"; done
row "TIFF, orientation 1" -o1.tif
for o in 2 3 4 5 6 7 8; do row "TIFF, orientation $o" "-o$o.tif"; done
row "Display P3 profile: JPEG, PNG (iCCP), TIFF" -p3.jpg -p3.png -p3.tif
row "Adobe RGB profile: JPEG, PNG (iCCP), TIFF" -adobergb.jpg -adobergb.png -adobergb.tif
row "linear PNG (gAMA 1.0)" -linear.png
row "ICO 16, 32, 256, smallest first" .ico
row "ICNS 128 then 1024" .icns
row "WebP (cwebp -q 90)" .webp
row "HEIC (heif-enc -q 90)" .heic
row "AVIF (avifenc -s 8)" .avif
row "JPEG XL (cjxl -d 1)" .jxl
row "HEIC and AVIF saved as .jpg" -heic-as.jpg -avif-as.jpg
row "portrait Display P3 JPEG, orientation 6" -p3-o6.jpg
row "PNG, eXIf orientation 6" -exif-o6.png
row "PNG as ImageMagick writes it (gAMA 1/2.2)" -small.png
row "TGA 24-bit, uncompressed and RLE" .tga -rle.tga
row "TGA 16-bit" -16.tga
row "TGA colour-mapped, uncompressed and RLE" -mapped.tga -mapped-rle.tga
row "TGA grey, uncompressed and RLE" -grey.tga -grey-rle.tga
row "TGA from the other three corners, RLE" -TopLeft.tga -TopRight.tga -BottomRight.tga
row "TGA 32-bit alpha over black, RLE" -alpha.tga
row "TGA 16-bit, 1-bit alpha over black" -alpha-16.tga
row "TGA colour map of 32-bit alpha entries" -alpha-mapped.tga

echo
echo "What $cli says (exit status, then stderr):"
for name in png-saved-as.jpg jpeg-saved-as.png gif-saved-as.jpg webp-saved-as.jpg damaged.png half.jpg no-end-marker.jpg half.gif whole.gif; do
  status=0
  message=$("$cli" convert --quiet "$work/$name" 2>&1) || status=$?
  printf '%-20s exit %d  %s\n' "$name" "$status" "${message//$work\//}"
done
