#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if any is missing.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  qt6-base-dev qt6-image-formats-plugins libgl-dev libpng-dev libtiff-dev
  libheif-dev libjxl-dev liblcms2-dev libjpeg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth fonts-dejavu-core
  help2man librsvg2-bin dpkg-dev file lintian desktop-file-utils appstream man-db
  netpbm ffmpeg  # other programs' ILBM readers and writers, for the tests only
  binutils-m68k-linux-gnu  # assembles the Amiga disks' viewer
)
# The emulated Amiga the disk tests boot (with its own AROS ROM), under Xvfb, where the archive has it.
optional_packages=(fs-uae xdotool)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
updated=$((${#missing[@]}))
for p in "${optional_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    export DEBIAN_FRONTEND=noninteractive
    ((updated)) || { apt-get update -qq; updated=1; }
    apt-get install -y -qq --no-install-recommends "$p" ||
      echo "install-deps: $p is not in this system's archive: the emulator tests will say they were skipped"
  fi
done
