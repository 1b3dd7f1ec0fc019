#!/usr/bin/env bash
# Installs what is missing, builds, checks the formatting and runs every test
# (unit, gui and e2e). Extra arguments go to ctest, e.g. -L unit. Unit and GUI tests must pass
# on their first run. An end-to-end test that fails runs once more (they share two cores with
# everything else), and one that passes then is named on a "FLAKY (passed on retry): <test>"
# line at the end, so a flake is seen and fixed rather than buried.
# Under CI (CI=true) warnings are errors; then everything (both programs, the GUI module,
# every test: unit, gui, x11 and e2e) is built once more with the address, leak and
# undefined-behaviour sanitizers into build-asan and its tests run the same way, each through
# tests/sanitizer/run.sh, where a report from any process a test started fails it (one seen
# in a test that passed on retry still fails the run). Measured cold on 2 cores without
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

# run_tests DIR [ctest arguments]: every test of one build: unit and gui once, e2e with one
# more run of what failed.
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
  local failed="$dir/Testing/Temporary/LastTestsFailed.log"
  rm -f "$failed"  # ctest leaves an old list behind after a run without failures
  if ! (cd "$dir" && ctest --output-on-failure -j 2 -L '^e2e$' "$@"); then
    if [ -s "$failed" ]; then
      local first still="" name
      first=$(cut -d: -f2- "$failed")
      if ! (cd "$dir" && ctest --output-on-failure --rerun-failed "$@"); then
        status=1
        still=$(cut -d: -f2- "$failed")  # rewritten: what failed twice
      fi
      local tag=""
      [ "$dir" = "$build" ] || tag=" ($dir)"
      while IFS= read -r name; do
        grep -qxF -- "$name" <<<"$still" || flaky+=("$name$tag")
      done <<<"$first"
    else
      status=1
    fi
  fi
  return "$status"
}

flaky=()
report_flaky() {
  for name in "${flaky[@]}"; do
    echo "FLAKY (passed on retry): $name"
  done
}
status=0
run_tests "$build" "$@" || status=1
if [ "$status" -ne 0 ]; then
  report_flaky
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
    report_flaky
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
report_flaky
