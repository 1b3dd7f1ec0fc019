#!/usr/bin/env bash
# Checks that tests/sanitizer/run.sh fails a test for a report of a process whose exit code
# nobody reads: a child left behind that leaks after the test ended, a child that reads
# freed memory. check.sh PROBE (tests/sanitizer/probe.cpp).
set -u
probe=$1
run="$(dirname "$0")/run.sh"
unset FK_SANITIZER_REPORTS  # these reports are expected, not findings of the run
status=0
check() {
  local mode=$1 expected=$2 out
  if out=$("$run" "$probe" "$mode" 2>&1); then
    echo "$mode: run.sh passed it" >&2
    status=1
  elif ! grep -qF -- "$expected" <<<"$out"; then
    echo "$mode: run.sh failed it without the report \"$expected\":" >&2
    echo "$out" >&2
    status=1
  fi
}
check late-leak "ERROR: LeakSanitizer: detected memory leaks"
check child-use-after-free "ERROR: AddressSanitizer: heap-use-after-free"
exit "$status"
