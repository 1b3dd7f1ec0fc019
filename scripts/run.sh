#!/usr/bin/env bash
# Installs what is missing, builds and starts FKeep with its hotkeys ("/start").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --run
scripts/build.sh
exec "${FK_BUILD_DIR:-build}/bin/FKeep" /start "$@"
