#!/usr/bin/env bash
# Mean PSNR and whole-process seconds per frame of each encoder over a photo set:
# the JPEG photographs of Debian's lomiri-wallpapers-16.04 package, fetched into
# a temporary folder and scaled to 448 x 1120 first, so that the time is the
# conversion's rather than the decoding of pictures of many megapixels.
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
(cd "$work" && apt-get download -qq lomiri-wallpapers-16.04 2>/dev/null && dpkg-deb -x ./*.deb package)
mkdir "$work/photos"
for jpeg in "$work"/package/usr/share/backgrounds/*.jpg; do
  convert "$jpeg" -resize '448x1120!' "$work/photos/$(basename "$jpeg" .jpg).png"
done
photos=("$work"/photos/*.png)
echo "${#photos[@]} photos"

now() { date +%s.%N; }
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
  printf '%-8s mean PSNR %.2f dB, %.3f s per frame one process each, %.3f s per frame in one batch\n' "$encoder" \
    "$(echo "$psnr / ${#photos[@]}" | bc -l)" "$(echo "$seconds / ${#photos[@]}" | bc -l)" \
    "$(echo "($t1 - $t0) / ${#photos[@]}" | bc -l)"
done
