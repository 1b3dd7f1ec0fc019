#!/usr/bin/env bash
# Installs what is missing, builds, checks the formatting and runs every test
# (unit, gui and e2e). Extra arguments go to ctest, e.g. -L unit. Unit and GUI tests must pass
# on their first run. An end-to-end test that fails runs once more (they share two cores with
# everything else), and one that passes then is named on a "FLAKY (passed on retry): <test>"
# line at the end, so a flake is seen and fixed rather than buried.
# Under CI (CI=true) warnings are errors, the Qt-free unit tests run once more
# built with the address and undefined-behaviour sanitizers, and the Debian package is built,
# installed on this machine, tried and removed again (tests/package/check.sh, as root).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --tests
scripts/check-format.sh
FK_WERROR="${FK_WERROR:-${CI:+ON}}" scripts/build.sh
build="${FK_BUILD_DIR:-build}"
# A test without one of the three labels would run in neither pass below.
unlabelled=$(cd "$build" && ctest -N -LE '^(unit|gui|e2e)$')
if ! grep -qx 'Total Tests: 0' <<<"$unlabelled"; then
  echo "Every test needs the label unit, gui or e2e; these have none of them:" >&2
  echo "$unlabelled" >&2
  exit 1
fi
status=0
(cd "$build" && ctest --output-on-failure -j 2 -L '^(unit|gui)$' "$@") || status=1
failed="$build/Testing/Temporary/LastTestsFailed.log"
rm -f "$failed"  # ctest leaves an old list behind after a run without failures
flaky=()
if ! (cd "$build" && ctest --output-on-failure -j 2 -L '^e2e$' "$@"); then
  if [ -s "$failed" ]; then
    first=$(cut -d: -f2- "$failed")
    still=""
    if ! (cd "$build" && ctest --output-on-failure --rerun-failed "$@"); then
      status=1
      still=$(cut -d: -f2- "$failed")  # rewritten: what failed twice
    fi
    while IFS= read -r name; do
      grep -qxF -- "$name" <<<"$still" || flaky+=("$name")
    done <<<"$first"
  else
    status=1
  fi
fi
for name in "${flaky[@]}"; do
  echo "FLAKY (passed on retry): $name"
done
[ "$status" -eq 0 ] || exit 1
if [ -n "${CI:-}" ]; then
  FK_BUILD_DIR=build-asan FK_WERROR=ON scripts/build.sh -DFK_SANITIZE=ON -DFK_CORE_ONLY=ON \
    -DFK_BENCH=OFF
  (cd build-asan && ctest --output-on-failure -j 2 -L unit)
  # The fuzz targets must keep building; their saved inputs replay once more under them.
  # Not core-only: the clipboard's target reads BMPs through Qt. Only the four are built.
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DFK_FUZZ=ON -DFK_CORE_ONLY=OFF \
    -DFK_BENCH=OFF -DFK_WERROR=ON >/dev/null
  cmake --build build-fuzz -j "$(nproc)" --target ini_fuzz hive_fuzz wav_fuzz \
    clipboard_image_fuzz
  build-fuzz/bin/ini_fuzz -runs=0 tests/fixtures/fuzz/ini
  build-fuzz/bin/hive_fuzz -runs=0 tests/fixtures/fuzz/hive
  build-fuzz/bin/wav_fuzz -runs=0 tests/fixtures/fuzz/wav
  build-fuzz/bin/clipboard_image_fuzz -runs=0 tests/fixtures/fuzz/clipboard
  tests/package/check.sh "$build"
fi
