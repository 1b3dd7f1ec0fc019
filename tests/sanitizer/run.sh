#!/usr/bin/env bash
# Runs one test of the sanitizer build (FK_SANITIZE): ctest starts every test through this.
#   run.sh COMMAND [ARGS...]
# The test and every process it starts (the programs, the GUI module they load, the helpers,
# a clipboard keeper nobody waits for) inherit the sanitizers' options, which send each
# report into a folder of this run's own rather than onto a stderr that tests compare. Any
# report found there fails the test, also one from a process whose exit code nobody reads.
set -u
here=$(cd "$(dirname "$0")" && pwd)
reports=$(mktemp -d "${TMPDIR:-/tmp}/fk-sanitizer.XXXXXX")
log="log_path=$reports/report:log_exe_name=1"
# intercept_tls_get_addr=0: GCC 12's leak checker can crash at exit scanning the dynamic TLS
# of a module loaded with dlopen (fkeep-gui.so). allocator_may_return_null=1: an allocation
# too large fails as it does without the sanitizer, and the code reports it.
# FK_SANITIZER tells the tests that programs run slower here and check for leaks as they end
# (tests/e2e/xsession.py). The variables are given to the command only, so this script and its greps below carry
# none of them and find only what the test started.
ASAN_OPTIONS="detect_leaks=1:intercept_tls_get_addr=0:allocator_may_return_null=1:$log${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
  UBSAN_OPTIONS="print_stacktrace=1:$log${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" \
  LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0:$log${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
  FK_SANITIZER=1 "$@"
status=$?

# A process the test left behind may still report (a leak check runs at its exit): wait for
# every process carrying this run's options to end.
left() { grep -lsF -- "$reports" /proc/[0-9]*/environ 2>/dev/null; }
deadline=$((SECONDS + 30))
while [ -n "$(left)" ] && [ "$SECONDS" -lt "$deadline" ]; do
  sleep 0.1
done
still=$(left)
if [ -n "$still" ]; then
  echo "Processes the test started are still running 30 s after it ended:" >&2
  for environ in $still; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    echo "  $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
    kill -TERM "$pid" 2>/dev/null
  done
  status=1
fi

shopt -s nullglob
found=("$reports"/report.*)
for report in "${found[@]}"; do
  echo "==== sanitizer report: ${report##*/report.}" >&2
  cat "$report" >&2
  # scripts/test.sh keeps them all, so a report in a test that passed on retry is not lost.
  if [ -n "${FK_SANITIZER_REPORTS:-}" ]; then
    cp "$report" "$FK_SANITIZER_REPORTS/${reports##*.}-${report##*/report.}"
  fi
done
rm -rf "$reports"
if [ "${#found[@]}" -gt 0 ] && [ "$status" -eq 0 ]; then
  status=1
fi
exit "$status"
