#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each for the given number of seconds (default 600), seeded with the
# public picture suites and our own JPEG, TIFF, GIF and TGA seeds (fuzz/seeds/, made by
# hamconv_make_hostile_pictures --seeds), IFF ones (one of each kind read, put together by
# hand as the format documents describe them) and WebP, HEIF, AVIF and JPEG XL ones
# (copies of tests/data/formats/, made by its make.sh). An input that crashes, takes more than
# 3 s or more than 1 GiB is a finding: they land in fuzz/findings/; copy each one,
# once fixed, into fuzz/regressions/<target>/ so the test suite replays it for ever.
# Usage: bash fuzz/run.sh [seconds-per-target] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("${@:-bmp_fuzzer picture_fuzzer ilbm_fuzzer palette_fuzzer}")
read -r -a targets <<<"${targets[*]}"

command -v clang++ >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-dev; }
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHAMCONV_FUZZ=ON -DHAMCONV_SANITIZE=ON \
  -DHAMCONV_BUILD_TESTS=OFF -DHAMCONV_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"

corpus=tests/corpus
mkdir -p fuzz/findings
for target in "${targets[@]}"; do
  work=build-fuzz/corpus/$target
  mkdir -p "$work"
  case $target in
    bmp_fuzzer) seeds=("$corpus/bmpsuite/g" "$corpus/bmpsuite/q" "$corpus/bmpsuite/b" "$corpus/bmpsuite/x") ;;
    ilbm_fuzzer) seeds=(fuzz/seeds/ilbm) ;;
    palette_fuzzer) seeds=(fuzz/seeds/palette) ;;
    *)
      # The picture target reads the file's extension from the first byte of its input,
      # as the replay does: each seed gets the byte of its own extension.
      prefixed=build-fuzz/seeds/$target
      rm -rf "$prefixed" && mkdir -p "$prefixed"
      extensions=(bmp png jpg gif tif ico cur xpm ppm pgm pbm icns webp heic avif jxl tga iff lbm ham)
      for file in "$corpus"/pngsuite/*.png "$corpus"/bmpsuite/[gq]/*.bmp fuzz/seeds/picture/*; do
        for i in "${!extensions[@]}"; do
          if [[ ${file##*.} == "${extensions[$i]}" ]]; then
            { printf "\\$(printf %03o "$i")"; cat "$file"; } >"$prefixed/$(basename "$file")"
          fi
        done
      done
      seeds=("$prefixed")
      ;;
  esac
  echo "== $target for $seconds s"
  QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "build-fuzz/fuzz/$target" "$work" "${seeds[@]}" -max_total_time="$seconds" -timeout=3 -rss_limit_mb=1024 \
    -max_len=262144 -artifact_prefix="fuzz/findings/$target-" -print_final_stats=1 2>&1 | tail -n 25
done
