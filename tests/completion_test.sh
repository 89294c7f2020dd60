#!/usr/bin/env bash
# Completes hamconv-cli command lines with the completion script, as bash
# would on Tab, and checks the words offered.
# Usage: completion_test.sh COMPLETION_SCRIPT
set -uo pipefail
script=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch a.png B.JPG photo.tiff "with space.bmp" notes.txt d.ham e.HAM f.iff g.gpl h.hex i.pal j.aco k.act z.adf
mkdir sub

# shellcheck source=/dev/null
source "$script"
complete -p hamconv-cli >/dev/null || { echo "no completion registered for hamconv-cli"; exit 1; }

failures=0
# check EXPECTED WORD...: completes the last WORD; EXPECTED lists the offers, sorted, separated by "|".
check() {
    local expected=$1
    shift
    COMP_WORDS=(hamconv-cli "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _hamconv_cli hamconv-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd'|')
    if [[ $got != "$expected" ]]; then
        echo "FAIL: hamconv-cli $* <Tab>: expected [$expected], got [$got]"
        failures=$((failures + 1))
    fi
}

# Commands and options.
check "compare|convert|disk|preview" ""
check "compare|convert" "co"
check "--brightness|--contrast|--dither|--encoder|--fit|--format|--gamma|--help|--help-all|--jobs|--line-changes|--lock|--output-dir|--palette|--palette-fixed|--quiet|--raw|--saturation|--seconds|--shared-palette|--sharpen|--size|--sliced|--version|--write-palette" "--"
check "--help|--help-all" "--he"
check "--brightness|--contrast|--dither|--encoder|--fit|--format|--gamma|--jobs|--line-changes|--lock|--output-dir|--palette|--palette-fixed|--quiet|--raw|--saturation|--shared-palette|--sharpen|--size|--sliced|--write-palette" convert "--"

# The Amiga's raw files and disks.
check "a.png" convert --format ham8 --raw "a"
check "interleaved" convert --format ham8 --raw "i"
check "a.png" convert --format ham8 --raw interleaved "a"
check "interleaved" convert --raw "=" "in"
check "--seconds" disk "--"
check "10|30|5|60" disk --seconds ""
check "sub|z.adf" disk ""
check "f.iff|sub" disk --seconds 5 z.adf ""

# Palette files of every kind, a GIMP palette to write, and the pictures after them.
check "d.ham|e.HAM|f.iff|g.gpl|h.hex|i.pal|j.aco|k.act|notes.txt|sub" convert --palette ""
check "g.gpl|sub" convert --shared-palette --write-palette ""
check "a.png" convert --palette g.gpl --lock 0=#000000 --brightness 0.5 "a"
check "0.8|0.9|1|1.1|1.2" convert --gamma ""

# File formats and ILBM sizes.
check "ham|ham6|ham8" convert --format ""
check "ham|ham6|ham8" convert --format "=" "h"
check "320x256|320x512" convert --format ham8 --size "32"
check "a.png" convert --format ham6 --size 640x512 "a"
check "--fit" compare "--"
check "" preview "--"

# Encoder names, after --encoder, -e and --encoder= (which bash splits at the "=").
check "best|quality|standard" convert --encoder ""
check "quality" convert --encoder "q"
check "best" -e "b"
check "best|quality|standard" convert --encoder "="
check "standard" convert --encoder "=" "st"
check "" convert --encoder "x"

# How pictures meet the frame, and the folder for the HAM files (folders only).
check "crop|pad|stretch" convert --fit ""
check "pad" convert -f "p"
check "crop|pad|stretch" convert --fit "="
check "sub" convert --output-dir ""
check "sub" convert -o "s"
check "a.png" convert -o sub --fit crop "a"
check "0|0.5|0.85|1" convert --dither ""
check "a.png" convert --dither 0.5 "a"

# Pictures for convert and compare (HAM files and IFF pictures among them), any letter case; folders to go into.
check "B.JPG|a.png|d.ham|e.HAM|f.iff|photo.tiff|sub|with space.bmp" convert ""
check "a.png" --encoder best convert "a"
check "a.png" convert --jobs 2 "a"
check "a.png" convert --jobs = 2 B.JPG "a"
check "B.JPG|a.png|d.ham|e.HAM|f.iff|photo.tiff|sub|with space.bmp" compare ""
check "d.ham|e.HAM|f.iff|sub" compare a.png ""
check "" compare a.png d.ham ""

# preview: a HAM file, then the PNG to write.
check "d.ham|e.HAM|f.iff|sub" preview ""
check "a.png|sub" preview d.ham ""
check "" preview d.ham out.png ""

if ((failures)); then
    echo "$failures completion(s) wrong"
    exit 1
fi
echo "all completions as expected"
