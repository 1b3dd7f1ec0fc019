#!/usr/bin/env bash
# Installs what is missing, builds, checks the formatting and runs every test
# (unit, gui and e2e). Extra arguments go to ctest, e.g. -L unit. Every test must pass on its
# first run: nothing is run twice, a flaky test is mended where it waits for the wrong thing.
# Under CI (CI=true) warnings are errors; then everything (both programs, the GUI module,
# every test: unit, gui, x11 and e2e) is built once more with the address, leak and
# undefined-behaviour sanitizers into build-asan and its tests run the same way, each through
# tests/sanitizer/run.sh, where a report from any process a test started fails it. Measured cold on 2 cores without
# ccache: that build takes 20 minutes of CPU, so about 11 on two idle cores (23 measured with
# the cores shared with other work), and its tests 3.5 minutes (unit and gui 1.4, e2e 2.1,
# also on shared cores). Last, the Debian package is built, installed on this machine, tried
# and removed again (tests/package/check.sh, as root).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --tests
scripts/check-format.sh
FK_WERROR="${FK_WERROR:-${CI:+ON}}" scripts/build.sh
build="${FK_BUILD_DIR:-build}"

# run_tests DIR [ctest arguments]: every test of one build, unit and gui side by side, then
# e2e (their X servers and programs want the two cores to themselves more than the others).
run_tests() {
  local dir=$1
  shift
  # A test without one of the three labels would run in neither pass below.
  local unlabelled
  unlabelled=$(cd "$dir" && ctest -N -LE '^(unit|gui|e2e)$')
  if ! grep -qx 'Total Tests: 0' <<<"$unlabelled"; then
    echo "Every test needs the label unit, gui or e2e; these have none of them:" >&2
    echo "$unlabelled" >&2
    return 1
  fi
  local status=0
  (cd "$dir" && ctest --output-on-failure -j 2 -L '^(unit|gui)$' "$@") || status=1
  (cd "$dir" && ctest --output-on-failure -j 2 -L '^e2e$' "$@") || status=1
  return "$status"
}

status=0
run_tests "$build" "$@" || status=1
if [ "$status" -ne 0 ]; then
  exit 1
fi
if [ -n "${CI:-}" ]; then
  FK_BUILD_DIR=build-asan FK_WERROR=ON scripts/build.sh -DFK_SANITIZE=ON -DFK_BENCH=OFF
  # tests/sanitizer/run.sh keeps a copy of every report here as well.
  export FK_SANITIZER_REPORTS="$PWD/build-asan/sanitizer-reports"
  rm -rf "$FK_SANITIZER_REPORTS"
  mkdir -p "$FK_SANITIZER_REPORTS"
  run_tests build-asan "$@" || status=1
  if [ -n "$(ls -A "$FK_SANITIZER_REPORTS")" ]; then
    echo "Sanitizer reports (in $FK_SANITIZER_REPORTS):" >&2
    ls "$FK_SANITIZER_REPORTS" >&2
    status=1
  fi
  if [ "$status" -ne 0 ]; then
    exit 1
  fi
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
