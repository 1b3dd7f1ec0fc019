#!/usr/bin/env bash
# Installs what is missing, builds, checks the formatting and runs every test
# (unit, gui and e2e). Pass ctest arguments to narrow it, e.g. -L unit.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --tests
scripts/check-format.sh
FK_WERROR="${FK_WERROR:-${CI:+ON}}" scripts/build.sh
cd "${FK_BUILD_DIR:-build}"
ctest --output-on-failure -j 2 "$@"
