#!/usr/bin/env bash
# config on a private Xvfb (1920x1080x24) with openbox, over a profile of 50 actions:
#   start-up   `config` spawned until its window is first painted (FK_TRACE marker)
#   apply      "&Apply" (Alt+A sent to its window) until the running `FKeep /start` has
#              registered the hotkeys anew (its "started" marker); config's own part (until
#              it has written the profile and signalled) is shown beside it
# Targets: start-up < 250 ms, apply < 100 ms (medians).
#
#   bench/config_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${FK_BUILD_DIR:-$here/build}}"
runs="${2:-15}"
for tool in config FKeep fkprofile; do
  [ -x "$build/bin/$tool" ] || {
    echo "build config, FKeep and fkprofile into $build first" >&2
    exit 2
  }
done
exec python3 - "$build/bin" "$runs" "$here/tests/e2e" <<'PY'
import os, selectors, statistics, subprocess, sys, time

bindir, runs, e2e = sys.argv[1], int(sys.argv[2]), sys.argv[3]
sys.path.insert(0, e2e)
from xsession import XSession, Xdo, profile_text, wait_for  # noqa: E402

ACTIONS = 50
KEYS = [ord(c) for c in "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"]


def median_ms(values):
    return statistics.median(values) * 1000


class Markers:
    """Reads a process's stderr for trace markers, noting when each arrives."""

    def __init__(self, proc):
        self.proc, self.buf = proc, b""
        self.sel = selectors.DefaultSelector()
        self.sel.register(proc.stderr, selectors.EVENT_READ)

    def wait(self, marker, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.buf:
                line, self.buf = self.buf.split(b"\n", 1)
                if line.startswith(marker):
                    return time.perf_counter()
            if not self.sel.select(max(0, deadline - time.monotonic())):
                raise TimeoutError("no %r" % marker)
            chunk = os.read(self.proc.stderr.fileno(), 65536)
            if not chunk:
                raise RuntimeError("ended before %r" % marker)
            self.buf += chunk


def traced(x, *argv):
    p = subprocess.Popen([x.tool(argv[0])] + list(argv[1:]), env=dict(x.env, FK_TRACE="1"),
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return p, Markers(p)


x = XSession(bindir, width=1920, height=1080, depth=24)
try:
    out = x.path("out")
    actions = []
    for i in range(ACTIONS):
        mods = 6 if i < len(KEYS) else 7  # Ctrl+Shift, then Alt+Ctrl+Shift
        actions.append({"Name": "Action %d" % (i + 1), "Modifiers": mods,
                        "VirtualKey": KEYS[i % len(KEYS)], "TargetDir": out})
    x.import_profile(profile_text("./", actions))

    starts = []
    for _ in range(runs):
        t0 = time.perf_counter()
        p, markers = traced(x, "config")
        starts.append(markers.wait(b"config: shown") - t0)
        p.terminate()
        p.wait()

    fk, fk_markers = traced(x, "FKeep", "/start")
    fk_markers.wait(b"FKeep: started")
    config, config_markers = traced(x, "config")
    config_markers.wait(b"config: shown")
    [wid] = wait_for(lambda: x.run(["xdotool", "search", "--onlyvisible", "--name",
                                    "^Framekeep - configuration$"]).stdout.split())
    x.run(["xdotool", "windowactivate", "--sync", wid])
    wait_for(lambda: x.active_window() == int(wid))

    xdo = Xdo(x.display)
    applied, active = [], []
    for _ in range(runs):
        t0 = time.perf_counter()
        xdo.keys("alt+a")
        applied.append(config_markers.wait(b"config: applied") - t0)
        active.append(fk_markers.wait(b"FKeep: started") - t0)
        time.sleep(0.2)
    config.terminate()
    config.wait()
    fk.terminate()
    fk.wait()

    print("config, %d actions, 1920x1080x24, %d runs (medians)" % (ACTIONS, runs))
    print("  start to window shown:            %7.1f ms   (target < 250 ms)" % median_ms(starts))
    print("  Apply to profile written, signalled:%6.1f ms" % median_ms(applied))
    print("  Apply to FKeep's hotkeys active:  %7.1f ms   (target < 100 ms)" % median_ms(active))
    print("  (start-up runs, ms: %s)" % " ".join("%.0f" % (s * 1000) for s in starts))
    print("  (apply runs, ms:    %s)" % " ".join("%.0f" % (s * 1000) for s in active))
finally:
    x.close()
PY
