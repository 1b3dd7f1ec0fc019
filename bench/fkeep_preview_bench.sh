#!/usr/bin/env bash
# The preview editor's benchmark (bench/preview_bench.cpp) on a private Xvfb of 3840x2160x24
# with openbox, as a user's 4K desktop shows it.
#
#   bench/fkeep_preview_bench.sh [BUILD_DIR] [benchmark arguments]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${FK_BUILD_DIR:-$here/build}}"
shift || true
[ -x "$build/bin/preview_bench" ] || {
  echo "build preview_bench into $build first" >&2
  exit 2
}
exec python3 - "$build/bin" "$here/tests/e2e" "$@" <<'PY'
import os, subprocess, sys

bindir, e2e, args = sys.argv[1], sys.argv[2], sys.argv[3:]
sys.path.insert(0, e2e)
from xsession import XSession  # noqa: E402

x = XSession(bindir, width=3840, height=2160, depth=24)
try:
    env = dict(x.env, QT_QPA_PLATFORM="xcb")
    sys.exit(subprocess.run([os.path.join(bindir, "preview_bench")] + args, env=env).returncode)
finally:
    x.close()
PY
