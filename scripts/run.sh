#!/usr/bin/env bash
# Installs what is missing, builds and starts FKeep with its hotkeys ("/start").
# Without a desktop (no DISPLAY), FKeep runs on a private virtual screen with a window
# manager and a notification area, so it can still be tried and looked at (xwd, import).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --run
scripts/build.sh
fkeep="${FK_BUILD_DIR:-build}/bin/FKeep"
if [ -n "${DISPLAY:-}" ]; then
  exec "$fkeep" /start "$@"
fi
n=99
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
pids=($!)
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
export DISPLAY=":$n"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
tint2 >/dev/null 2>&1 &
pids+=($!)
echo "FKeep runs on the virtual screen DISPLAY=:$n (Ctrl+C ends it)." >&2
"$fkeep" /start "$@"
