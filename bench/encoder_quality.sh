#!/usr/bin/env bash
# Mean PSNR, PSNR at a distance (both pictures blurred, sigma 1 pixel), mean
# CIEDE2000, SSIMULACRA2, butteraugli and whole-process seconds per frame of
# each encoder, without and with error diffusion (--dither 0, 0.85 and 1), over two photo sets from
# Debian's packages, fetched into a temporary folder and scaled to 448 x 1120
# first, so that the time is the conversion's rather than the decoding of
# pictures of many megapixels:
#   nature - the 12 photographs in mate-backgrounds' nature folder;
#   lomiri - the 15 photographs of lomiri-wallpapers-16.04, with more fine
#            detail, so harder for every encoder.
# Per frame: one hamconv-cli process per photo, started and timed alone; then
# the whole set in one process (--jobs 2), divided by the number of photos.
# Then the ILBM rows: HAM8 and HAM6 with the quality encoder at 320 x 256 and
# 448 x 1120 (pictures scaled to that size first), plain and sliced, beside netpbm's ppmtoilbm
# -ham8 / -ham6 with the best of its four -hammap choices on the same pictures
# (the best by each measure), and the pixels of every file we write that
# ilbmtoppm, FFmpeg and our preview show differently in the bits the mode
# defines (top 6 of a channel in HAM8, 4 in HAM6; sliced files by ilbmtoppm alone).
# Usage: bash bench/encoder_quality.sh [build-dir] [ilbm]   (ilbm: the ILBM rows only)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
only=${2:-}
cli="$(pwd)/$build/cli/hamconv-cli"
[[ -x $cli ]] || { echo "build first: bash scripts/build.sh" >&2; exit 2; }
command -v convert >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq imagemagick; }
for tool in ilbmtoppm:netpbm ffmpeg:ffmpeg; do
  command -v "${tool%%:*}" >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${tool##*:}"; }
done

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

# differing BITS A.ppm B.ppm: pixels whose channels differ in their top BITS bits (-1 if the sizes differ).
differing() {
  python3 - "$@" <<'PY'
import sys
def ppm(path):
    data = open(path, 'rb').read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace(): at += 1
        if data[at:at + 1] == b'#':
            while data[at:at + 1] != b'\n': at += 1
            continue
        start = at
        while not data[at:at + 1].isspace(): at += 1
        fields.append(data[start:at])
    return int(fields[1]), int(fields[2]), data[at + 1:]
bits = int(sys.argv[1]); mask = (0xFF << (8 - bits)) & 0xFF
(wa, ha, a), (wb, hb, b) = ppm(sys.argv[2]), ppm(sys.argv[3])
if (wa, ha) != (wb, hb): print(-1); sys.exit()
print(sum(1 for p in range(wa * ha) if any((a[3 * p + c] ^ b[3 * p + c]) & mask for c in range(3))))
PY
}

# measure PICTURE FILE: compare's PSNR, PSNR at a distance, CIEDE2000,
# SSIMULACRA2 and butteraugli, separated by spaces. compare prints
# "P dB, D dB at a distance, mean CIEDE2000 C, SSIMULACRA2 S, butteraugli B".
measure() { "$cli" compare "$1" "$2" | tr -d ',' | awk '{print $1, $3, $10, $12, $14}'; }
# add SUMS VALUES: the two lists of five numbers added.
add() { python3 -c 'import sys; a, b = sys.argv[1].split(), sys.argv[2].split(); print(" ".join(str(float(x) + float(y)) for x, y in zip(a, b)))' "$1" "$2"; }
# best SUMS VALUES...: the best of each measure over the lists (lowest CIEDE2000 and butteraugli).
best() {
  python3 -c '
import sys
rows = [[float(v) for v in r.split()] for r in sys.argv[1:]]
pick = [max, max, min, max, min]
print(" ".join(str(pick[i](r[i] for r in rows)) for i in range(5)))' "$@"
}
# shown N SUMS: the means, as "PSNR P dB, at a distance D dB, CIEDE2000 C, SSIMULACRA2 S, butteraugli B".
shown() {
  python3 -c 'import sys; n = float(sys.argv[1]); m = [float(v) / n for v in sys.argv[2].split()]
print("PSNR %.2f dB, at a distance %.2f dB, CIEDE2000 %.2f, SSIMULACRA2 %.2f, butteraugli %.2f" % tuple(m))' "$1" "$2"
}

ilbm_rows() {
  local set=$1 size format bits planes photo scaled t0 t1 ours theirs map
  for size in 320x256 448x1120; do
    mkdir -p "$work/$set-$size"
    for photo in "$work/$set"/*.png; do
      convert "$photo" -resize "$size!" "$work/$set-$size/$(basename "$photo")"
    done
    local photos=("$work/$set-$size"/*.png)
    local n=${#photos[@]}
    for format in ham8 ham6; do
      bits=6 planes=ham8
      [[ $format == ham6 ]] && bits=4 planes=ham6
      for sliced in "" --sliced; do
        local sum="0 0 0 0 0" sumTheirs="0 0 0 0 0" seconds=0 disagreeing=0 readers=(netpbm ffmpeg)
        # FFmpeg shows the CMAP on every line: sliced files are checked against ilbmtoppm alone.
        [[ -n $sliced ]] && readers=(netpbm)
        for scaled in "${photos[@]}"; do
          t0=$(now)
          "$cli" convert --quiet --format "$format" --size "$size" $sliced "$scaled"
          t1=$(now)
          seconds=$(echo "$seconds + $t1 - $t0" | bc -l)
          sum=$(add "$sum" "$(measure "$scaled" "$scaled.iff")")
          ilbmtoppm "$scaled.iff" >"$scaled.netpbm.ppm" 2>/dev/null
          ffmpeg -loglevel error -y -i "$scaled.iff" -f image2 -vcodec ppm "$scaled.ffmpeg.ppm"
          "$cli" preview "$scaled.iff" "$scaled.preview.ppm"
          for reader in "${readers[@]}"; do
            disagreeing=$((disagreeing + $(differing "$bits" "$scaled.preview.ppm" "$scaled.$reader.ppm")))
          done
          [[ -n $sliced ]] && continue
          # netpbm's encoder, its best map for this picture by each measure.
          convert "$scaled" "$scaled.ppm"
          theirs=()
          for map in grey fixed rgb4 rgb5; do
            ppmtoilbm -"$planes" -hammap "$map" "$scaled.ppm" >"$scaled.$map.iff" 2>/dev/null
            theirs+=("$(measure "$scaled" "$scaled.$map.iff")")
          done
          sumTheirs=$(add "$sumTheirs" "$(best "${theirs[@]}")")
        done
        printf '  %-4s %-8s quality%s: %s; %.3f s per picture one process each\n' "$format" "$size" \
          "${sliced:+ sliced}" "$(shown "$n" "$sum")" "$(echo "$seconds / $n" | bc -l)"
        [[ -z $sliced ]] &&
          printf '  %-4s %-8s ppmtoilbm -%s, best -hammap: %s\n' "$format" "$size" "$format" "$(shown "$n" "$sumTheirs")"
        printf '  %-4s %-8s pixels read differently by %s and preview: %d\n' "$format" "$size" "${readers[*]}" \
          "$disagreeing"
      done
    done
    if [[ $size == 448x1120 ]]; then
      sum="0 0 0 0 0"
      for scaled in "${photos[@]}"; do
        "$cli" convert --quiet --encoder quality "$scaled"
        sum=$(add "$sum" "$(measure "$scaled" "$scaled.ham")")
      done
      printf '  %-4s %-8s quality: %s\n' ham 448x1120 "$(shown "$n" "$sum")"
    fi
  done
}

if [[ $only == ilbm ]]; then
  for set in nature lomiri; do
    echo "$set: ILBM"
    ilbm_rows "$set"
  done
  exit 0
fi

for set in nature lomiri; do
  photos=("$work/$set"/*.png)
  echo "$set: ${#photos[@]} photos"
  for encoder in standard quality best; do
    for dither in 0 0.85 1; do
      sum="0 0 0 0 0" seconds=0
      for photo in "${photos[@]}"; do
        t0=$(now)
        "$cli" convert --quiet --encoder "$encoder" --dither "$dither" "$photo"
        t1=$(now)
        seconds=$(echo "$seconds + $t1 - $t0" | bc -l)
        sum=$(add "$sum" "$(measure "$photo" "$photo.ham")")
      done
      t0=$(now)
      "$cli" convert --quiet --jobs 2 --encoder "$encoder" --dither "$dither" "${photos[@]}"
      t1=$(now)
      n=${#photos[@]}
      printf '  %-8s dither %-4s %s; %.3f s per frame one process each, %.3f s in one batch\n' \
        "$encoder" "$dither" "$(shown "$n" "$sum")" "$(echo "$seconds / $n" | bc -l)" "$(echo "($t1 - $t0) / $n" | bc -l)"
    done
  done
  ilbm_rows "$set"
done
