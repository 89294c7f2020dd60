#!/usr/bin/env bash
# Mean PSNR, PSNR at a distance (both pictures blurred, sigma 1 pixel), mean
# CIEDE2000 and whole-process seconds per frame of each encoder, without and
# with error diffusion (--dither 0, 0.5 and 1), over two photo sets from
# Debian's packages, fetched into a temporary folder and scaled to 448 x 1120
# first, so that the time is the conversion's rather than the decoding of
# pictures of many megapixels:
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
    for dither in 0 0.5 1; do
      psnr=0 distance=0 ciede=0 seconds=0
      for photo in "${photos[@]}"; do
        t0=$(now)
        "$cli" convert --quiet --encoder "$encoder" --dither "$dither" "$photo"
        t1=$(now)
        seconds=$(echo "$seconds + $t1 - $t0" | bc -l)
        # "P dB, D dB at a distance, mean CIEDE2000 C"
        read -r p _ d _ _ _ _ _ _ c < <("$cli" compare "$photo" "$photo.ham")
        psnr=$(echo "$psnr + $p" | bc -l)
        distance=$(echo "$distance + $d" | bc -l)
        ciede=$(echo "$ciede + $c" | bc -l)
      done
      t0=$(now)
      "$cli" convert --quiet --jobs 2 --encoder "$encoder" --dither "$dither" "${photos[@]}"
      t1=$(now)
      n=${#photos[@]}
      printf '  %-8s dither %-3s PSNR %.2f dB, at a distance %.2f dB, CIEDE2000 %.2f; %.3f s per frame one process each, %.3f s in one batch\n' \
        "$encoder" "$dither" "$(echo "$psnr / $n" | bc -l)" "$(echo "$distance / $n" | bc -l)" \
        "$(echo "$ciede / $n" | bc -l)" "$(echo "$seconds / $n" | bc -l)" "$(echo "($t1 - $t0) / $n" | bc -l)"
    done
  done
done
