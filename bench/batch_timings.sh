#!/usr/bin/env bash
# Pictures converted by the window, all given on its command line (as a drop or
# the dialog gives them), against hamconv-cli convert --jobs 1 of the same:
# the wall time of each, from the start of the program to the last file
# written, three runs each in turn. The window runs headless (offscreen).
# Usage: bash bench/batch_timings.sh [build-dir] [pictures] [hamconv options...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
count=${2:-20}
shift $(($# > 2 ? 2 : $#))
[[ $build = /* ]] || build="$(pwd)/$build"
window="$build/ui/hamconv" cli="$build/cli/hamconv-cli"
[[ -x $window && -x $cli ]] || { echo "build first: cmake --build $build" >&2; exit 2; }
command -v convert >/dev/null || { echo "needs ImageMagick's convert" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((i = 1; i <= count; i++)); do
  convert -size 1600x1200 -seed "$i" plasma:fractal "$work/p$i.png"
done
export XDG_CONFIG_HOME="$work/config"  # nothing kept from elsewhere

now() { date +%s.%N; }

run_cli() {
  local folder=$1
  shift
  local start; start=$(now)
  "$cli" convert --jobs 1 --quiet "$@" "$folder"/p*.png
  echo "$(now) - $start" | bc
}

run_window() {
  local folder=$1
  shift
  local start; start=$(now)
  QT_QPA_PLATFORM=offscreen "$window" "$@" "$folder"/p*.png >/dev/null 2>&1 &
  local app=$!
  # Each file appears whole (written aside, then renamed), so counting them is enough;
  # counted by the shell itself, so that the watch takes no processor from the window.
  local written
  while :; do
    written=("$folder"/p*.png.*)
    [[ -e ${written[0]} ]] && ((${#written[@]} >= count)) && break
    sleep 0.02
  done
  local took; took=$(echo "$(now) - $start" | bc)
  kill "$app"; wait "$app" 2>/dev/null || true
  echo "$took"
}

for round in 1 2 3; do
  for who in cli window; do
    folder="$work/$who$round"
    mkdir "$folder"
    cp "$work"/p*.png "$folder"/
    if [[ $who = cli ]]; then t=$(run_cli "$folder" "$@"); else t=$(run_window "$folder" "$@"); fi
    printf 'round %d  %-6s %6.2f s\n' "$round" "$who" "$t"
    echo "$who $t" >>"$work/times"
  done
done
awk -v n="$count" '{sum[$1] += $2; k[$1]++}
     END {printf "%d pictures, mean of 3: cli --jobs 1 %.2f s, window %.2f s, window/cli %.3f\n",
          n, sum["cli"]/k["cli"], sum["window"]/k["window"], (sum["window"]/k["window"]) / (sum["cli"]/k["cli"])}' "$work/times"
