#!/usr/bin/env bash
# Configures and builds into build/ (release with debug information).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHAMCONV_WARNINGS_AS_ERRORS=ON
cmake --build build -j"$(nproc)"
