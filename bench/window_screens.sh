#!/usr/bin/env bash
# The window as a person sees it, on small screens at scale 1 and 2, under a
# real X server (Xvfb) with a window manager (openbox): for each screen, the
# window's frame (title bar included), the converted frame in the view, the
# context menu (from the pointer and from Shift+F10) and the window widened by
# its figures panel, each checked to lie on the screen; then the
# pixel aspect of HAM8 and HAM6 results, measured on screenshots.
# A flat green picture is converted, so that the frame is the green in a screenshot.
# Usage: bash bench/window_screens.sh [build-dir]   (screenshots stay in the folder it prints)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[[ $build = /* ]] || build="$(pwd)/$build"
window="$build/ui/hamconv"
[[ -x $window ]] || { echo "build first: cmake --build $build" >&2; exit 2; }
for package in xvfb openbox xdotool x11-utils imagemagick; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$package"; }
done

work=$(mktemp -d)
echo "screenshots in $work"
picture="$work/green.png"
convert -size 600x400 'xc:rgb(0,200,0)' "$picture"
export XDG_CONFIG_HOME="$work/config"  # the window's remembered choices stay here
display=:$((90 + RANDOM % 400))
failures=0

xvfb=0 wm=0 app=0
stop_all() {
  for pid in $app $wm $xvfb; do
    if [[ $pid != 0 ]]; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; fi
  done
  xvfb=0 wm=0 app=0
  return 0
}
trap stop_all EXIT

start() {  # start WIDTH HEIGHT SCALE [hamconv options...]
  local width=$1 height=$2 scale=$3
  shift 3
  Xvfb "$display" -screen 0 "${width}x${height}x24" -nolisten tcp >/dev/null 2>&1 & xvfb=$!
  sleep 1
  DISPLAY=$display openbox >/dev/null 2>&1 & wm=$!
  sleep 1
  DISPLAY=$display QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale "$window" "$@" "$picture" >/dev/null 2>&1 & app=$!
  sleep 5  # shown, fitted to the screen and converted
}

# x y width height of a window, its frame included when it has one.
outer() {
  local id=$1 parent
  parent=$(DISPLAY=$display xwininfo -tree -id "$id" | awk '/Parent window id/ {print $4}')
  local root
  root=$(DISPLAY=$display xwininfo -root | awk '/Window id/ {print $4}')
  [[ $parent != "$root" ]] && id=$parent
  client "$id"
}

on_screen() {  # on_screen WHAT "x y w h" WIDTH HEIGHT
  local what=$1 width=$3 height=$4
  read -r x y w h <<<"$2"
  if ((x >= 0 && y >= 0 && x + w <= width && y + h <= height)); then
    printf '  %-34s %4d,%-4d %4dx%-4d on the screen\n' "$what" "$x" "$y" "$w" "$h"
  else
    printf '  %-34s %4d,%-4d %4dx%-4d OFF THE SCREEN\n' "$what" "$x" "$y" "$w" "$h"
    failures=$((failures + 1))
  fi
}

# The green area of a screenshot within the window's client area: "x y w h" on the screen.
green_box() {  # green_box SCREENSHOT WINDOW
  read -r cx cy cw ch <<<"$(client "$2")"
  convert "$1" -crop "${cw}x${ch}+${cx}+${cy}" +repage -fuzz 12% -fill black +opaque 'rgb(0,200,0)' \
    -format '%@' info: |
    sed -E 's/([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)/\3 \4 \1 \2/' |
    awk -v cx="$cx" -v cy="$cy" '{print $1 + cx, $2 + cy, $3, $4}'
}

client() {  # x y width height of a window's client area
  DISPLAY=$display xwininfo -id "$1" |
    awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width/ {w=$2} /Height/ {h=$2}
         END {print x, y, w, h}'
}

shot() { DISPLAY=$display import -window root "$work/$1.png"; }

popups() {  # the visible windows of hamconv other than the main one
  DISPLAY=$display xdotool search --onlyvisible --pid "$app" 2>/dev/null | while read -r id; do
    [[ $(DISPLAY=$display xdotool getwindowname "$id" 2>/dev/null) == Form1 ]] || echo "$id"
  done
}

for screen in 1366x768 1024x600; do
  for scale in 1 2; do
    width=${screen%x*} height=${screen#*x}
    echo "$screen at scale $scale"
    start "$width" "$height" "$scale"
    form=$(DISPLAY=$display xdotool search --onlyvisible --name '^Form1$' | head -1)
    on_screen "window, title bar included" "$(outer "$form")" "$width" "$height"
    name="$screen-$scale"
    shot "$name"
    read -r gx gy gw gh <<<"$(green_box "$work/$name.png" "$form")"
    on_screen "frame at fit ($(awk "BEGIN {printf \"%.2f\", $gh / $gw}") tall a column)" "$gx $gy $gw $gh" \
      "$width" "$height"
    # The context menu, opened over the view with the pointer, then from the keyboard.
    DISPLAY=$display xdotool mousemove $((gx + gw / 2)) $((gy + gh / 3)) click 3
    sleep 1
    shot "$name-menu"
    for id in $(popups); do
      on_screen "context menu" "$(outer "$id")" "$width" "$height"
    done
    DISPLAY=$display xdotool key Escape
    sleep 0.5
    DISPLAY=$display xdotool key --window "$form" shift+F10
    sleep 1
    shot "$name-menu-key"
    opened=0
    for id in $(popups); do
      on_screen "context menu from Shift+F10" "$(outer "$id")" "$width" "$height"
      opened=1
    done
    ((opened)) || { echo "  Shift+F10 opened no menu"; failures=$((failures + 1)); }
    DISPLAY=$display xdotool key Escape
    sleep 0.5
    # The figures panel (I): the window widens for it and stays on the screen, the frame with it.
    DISPLAY=$display xdotool key --window "$form" i
    sleep 1.5
    shot "$name-figures"
    on_screen "window with its figures panel" "$(outer "$form")" "$width" "$height"
    read -r gx gy gw gh <<<"$(green_box "$work/$name-figures.png" "$form")"
    on_screen "frame beside the figures panel" "$gx $gy $gw $gh" "$width" "$height"
    stop_all
  done
done

# The pixel aspect of ILBM results: the green frame's size, fitted and at 1:1 (Ctrl+1).
echo "pixel aspect at 1366x768, scale 1"
for format in "ham8 640x256 640 512" "ham6 320x256 320 256" "ham6 320x512 640 512"; do
  read -r mode size shown_w shown_h <<<"$format"
  start 1366 768 1 --format "$mode" --size "$size"
  form=$(DISPLAY=$display xdotool search --onlyvisible --name '^Form1$' | head -1)
  shot "$mode-$size-fit"
  read -r _ _ fw fh <<<"$(green_box "$work/$mode-$size-fit.png" "$form")"
  DISPLAY=$display xdotool key --window "$form" ctrl+1
  sleep 1
  shot "$mode-$size-1to1"
  read -r _ _ w h <<<"$(green_box "$work/$mode-$size-1to1.png" "$form")"
  verdict="as declared"
  [[ $w == "$shown_w" && $h == "$shown_h" ]] || { verdict="NOT AS DECLARED (${shown_w}x${shown_h})"; failures=$((failures + 1)); }
  printf '  %-5s %-8s fitted %4dx%-4d  at 1:1 %4dx%-4d  %s\n' "$mode" "$size" "$fw" "$fh" "$w" "$h" "$verdict"
  stop_all
done
echo "$failures failed"
((failures == 0))
