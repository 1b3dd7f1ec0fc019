#!/usr/bin/env bash
# Configures (once) and builds into build/ (or $FK_BUILD_DIR). Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${FK_BUILD_DIR:-build}"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DFK_WERROR="${FK_WERROR:-OFF}" "$@"
fi
cmake --build "$dir" -j "$(nproc)"
