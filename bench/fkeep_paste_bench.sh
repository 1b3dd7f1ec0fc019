#!/usr/bin/env bash
# A 4K paste from another program end to end (bench/clipboard_paste_bench.cpp) on a private
# Xvfb of 3840x2160x24 (no window manager: nothing is shown). Given several build folders (say one of an earlier
# commit with this benchmark copied in), their benchmarks run in turn, ROUNDS times, on the
# same server, so the machine's load falls on each alike.
#
#   bench/fkeep_paste_bench.sh [BUILD_DIR...] [-- benchmark arguments]
#   FK_PASTE_ROUNDS=3 (default)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
builds=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  builds+=("$(cd "$1" && pwd)")
  shift
done
[ "${1:-}" = "--" ] && shift
[ ${#builds[@]} -gt 0 ] || builds=("${FK_BUILD_DIR:-$here/build}")
for b in "${builds[@]}"; do
  [ -x "$b/bin/clipboard_paste_bench" ] || {
    echo "build clipboard_paste_bench into $b first" >&2
    exit 2
  }
done
command -v xclip >/dev/null || {
  echo "xclip is needed (it owns the clipboard)" >&2
  exit 2
}
exec python3 - "$here/tests/e2e" "${FK_PASTE_ROUNDS:-3}" "${builds[@]}" -- "$@" <<'PY'
import os, subprocess, sys

e2e, rounds = sys.argv[1], int(sys.argv[2])
split = sys.argv.index("--")
builds, args = sys.argv[3:split], sys.argv[split + 1:]
sys.path.insert(0, e2e)
from xsession import XSession  # noqa: E402

x = XSession(os.path.join(builds[0], "bin"), width=3840, height=2160, depth=24, wm=False)
try:
    env = dict(x.env, QT_QPA_PLATFORM="xcb")
    status = 0
    for r in range(rounds):
        for b in builds:
            print(f"== round {r + 1}: {b}", flush=True)
            status |= subprocess.run([os.path.join(b, "bin", "clipboard_paste_bench")] + args,
                                     env=env).returncode
    sys.exit(status)
finally:
    x.close()
PY
