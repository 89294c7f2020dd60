#!/usr/bin/env bash
# Mean PSNR and whole-process seconds per frame of each encoder over two photo
# sets from Debian's packages, fetched into a temporary folder and scaled to
# 448 x 1120 first, so that the time is the conversion's rather than the
# decoding of pictures of many megapixels:
#   nature - the 12 photographs in mate-backgrounds' nature folder;
#   lomiri - the 15 photographs of lomiri-wallpapers-16.04, with more fine
#            detail, so harder for every encoder.
# Per frame: one hamconv-cli process per photo, started and timed alone; then
# the whole set in one process (--jobs 2), divided by the number of photos.
# Usage: bash bench/encoder_quality.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cli="$(pwd)/$build/cli/hamconv-cli"
[[ -x $cli ]] || { echo "build first: bash scripts/build.sh" >&2; exit 2; }
command -v convert >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq imagemagick; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# fetch_set NAME PACKAGE FOLDER: the package's JPEGs in FOLDER, scaled, in $work/NAME.
fetch_set() {
  mkdir -p "$work/$1-package" "$work/$1"
  echo "fetching the $1 photo set: Debian package $2 (apt-get download, into $work)"
  if ! (cd "$work/$1-package" && apt-get download -qq "$2" && dpkg-deb -x ./*.deb .); then
    echo "cannot fetch Debian package $2: is Debian's archive reachable? (apt-get update first)" >&2
    exit 1
  fi
  for jpeg in "$work/$1-package/$3"/*.jpg; do
    convert "$jpeg" -resize '448x1120!' "$work/$1/$(basename "$jpeg" .jpg).png"
  done
}
fetch_set nature mate-backgrounds usr/share/backgrounds/mate/nature
fetch_set lomiri lomiri-wallpapers-16.04 usr/share/backgrounds

now() { date +%s.%N; }
for set in nature lomiri; do
  photos=("$work/$set"/*.png)
  echo "$set: ${#photos[@]} photos"
  for encoder in standard quality best; do
    psnr=0 seconds=0
    for photo in "${photos[@]}"; do
      t0=$(now)
      "$cli" convert --quiet --encoder "$encoder" "$photo"
      t1=$(now)
      seconds=$(echo "$seconds + $t1 - $t0" | bc -l)
      psnr=$(echo "$psnr + $("$cli" compare "$photo" "$photo.ham" | cut -d' ' -f1)" | bc -l)
    done
    t0=$(now)
    "$cli" convert --quiet --jobs 2 --encoder "$encoder" "${photos[@]}"
    t1=$(now)
    printf '  %-8s mean PSNR %.2f dB, %.3f s per frame one process each, %.3f s per frame in one batch\n' "$encoder" \
      "$(echo "$psnr / ${#photos[@]}" | bc -l)" "$(echo "$seconds / ${#photos[@]}" | bc -l)" \
      "$(echo "($t1 - $t0) / ${#photos[@]}" | bc -l)"
  done
done
