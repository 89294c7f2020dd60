#!/usr/bin/env bash
# Installs what is missing, builds, and starts the tool.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [[ -x build/ui/hamconv ]]; then
  exec build/ui/hamconv "$@"
fi
exec build/cli/hamconv-cli --help
