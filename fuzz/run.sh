#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each for the given number of seconds (default 600), seeded with the
# public picture suites. Crashes land in fuzz/findings/; copy each one, once fixed,
# into fuzz/regressions/<target>/ so the test suite replays it for ever.
# Usage: bash fuzz/run.sh [seconds-per-target] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("${@:-bmp_fuzzer picture_fuzzer}")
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
    *) seeds=("$corpus/pngsuite" "$corpus/bmpsuite/g" "$corpus/bmpsuite/q") ;;
  esac
  echo "== $target for $seconds s"
  QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "build-fuzz/fuzz/$target" "$work" "${seeds[@]}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len=262144 -artifact_prefix="fuzz/findings/$target-" -print_final_stats=1 2>&1 | tail -n 25
done
