#!/usr/bin/env bash
# Installs what is missing, builds, and makes the Debian package
# hamconv_<version>_amd64.deb in the project folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
rm -f build/hamconv_*_amd64.deb
(cd build && cpack -G DEB)
deb=$(basename build/hamconv_*_amd64.deb)
cp "build/$deb" .
echo "Made $deb; install it with: apt install ./$deb"
