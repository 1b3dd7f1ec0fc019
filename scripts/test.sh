#!/usr/bin/env bash
# Installs what is missing, builds, checks the formatting and runs every test
# (unit, gui and e2e). Extra arguments go to ctest, e.g. -L unit. A test that fails is run
# once more before it counts: the end-to-end tests share two cores with everything else.
# Under CI (CI=true) warnings are errors, and the Qt-free unit tests run once more
# built with the address and undefined-behaviour sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --tests
scripts/check-format.sh
FK_WERROR="${FK_WERROR:-${CI:+ON}}" scripts/build.sh
(cd "${FK_BUILD_DIR:-build}" && ctest --output-on-failure -j 2 --repeat until-pass:2 "$@")
if [ -n "${CI:-}" ]; then
  FK_BUILD_DIR=build-asan FK_WERROR=ON scripts/build.sh -DFK_SANITIZE=ON -DFK_CORE_ONLY=ON \
    -DFK_BENCH=OFF
  (cd build-asan && ctest --output-on-failure -j 2 -L unit)
  # The fuzz targets must keep building; their saved inputs replay once more under them.
  if [ ! -f build-fuzz/build.ninja ]; then
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DFK_FUZZ=ON -DFK_CORE_ONLY=ON \
      -DFK_BENCH=OFF -DFK_WERROR=ON
  fi
  cmake --build build-fuzz -j "$(nproc)" --target ini_fuzz hive_fuzz
  build-fuzz/bin/ini_fuzz -runs=0 tests/fixtures/fuzz/ini
  build-fuzz/bin/hive_fuzz -runs=0 tests/fixtures/fuzz/hive
fi
