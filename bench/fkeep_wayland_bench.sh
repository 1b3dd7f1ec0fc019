#!/usr/bin/env bash
# `FKeep --run` of full-screen actions under the Wayland backend on a private headless sway
# (tests/e2e/swaysession.py), at 1920x1080 and 3840x2160, side by side with grim reading the
# same screen: PNG against `grim` (PNG), BMP (the screen's own 32-bit pixels, PixelFormat 0)
# against `grim -t ppm` (the same copy out of the compositor, the floor of any client). The
# screen is busy, a fullscreen window of wl_pattern_window: "desktop", the screenshot-like
# picture of bench/desktop_picture.py (text, gradients, a photo-like area: what the PNG
# encoders meet in use), and "noise", pseudo-random pixels that no encoder can shrink (the
# worst case for PNG). The commands are timed in alternating rounds, so a slow spell of
# the shared machine falls on all of them; prints the median wall time of each and the ratios.
# Wall times include the compositor's copy and whatever else the machine runs: the load
# average is printed with them.
# Targets: PNG at least 3x faster than grim's; BMP within 1.1x of grim's PPM.
#
#   bench/fkeep_wayland_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${FK_BUILD_DIR:-$here/build}}"
runs="${2:-15}"
for t in FKeep fkprofile wl_pattern_window; do
  [ -x "$build/bin/$t" ] || {
    echo "build FKeep, fkprofile and wl_pattern_window into $build first" >&2
    exit 2
  }
done
exec python3 - "$build/bin" "$runs" "$here/tests/e2e" <<'PY'
import os, statistics, sys, time

bindir, runs, e2e = sys.argv[1], int(sys.argv[2]), sys.argv[3]
sys.path.insert(0, e2e)
sys.path.insert(0, os.path.join(e2e, "..", "..", "bench"))
import swaysession  # noqa: E402
from desktop_picture import picture  # noqa: E402
from xsession import profile_text, wait_for  # noqa: E402

missing = swaysession.missing_tools()
if missing:
    sys.exit("needs " + ", ".join(missing))

print("load average: %.2f %.2f %.2f" % os.getloadavg())
for (width, height), screen in [(size, screen) for size in ((1920, 1080), (3840, 2160))
                                for screen in ("desktop", "noise")]:
    s = swaysession.SwaySession(bindir, outputs=(("HEADLESS-1", width, height, 0, 0, 1),))
    try:
        actions = [{"Name": "png", "Extension": ".png", "PixelFormat": 0},
                   {"Name": "bmp", "PixelFormat": 0}]
        for a in actions:
            a["TargetDir"] = s.path("out", a["Name"])
            os.makedirs(a["TargetDir"])
            os.chown(a["TargetDir"], s.uid, s.gid)
        s.import_profile(profile_text("./", actions))
        if screen == "desktop":
            pic = s.path("desktop.png")
            picture(pic, width, height)
            os.chown(pic, s.uid, s.gid)
            s.open_pattern("fk-busy", "image", pic)
        else:
            s.open_pattern("fk-busy", "noise")
        s.msg('[app_id="fk-busy"] fullscreen enable')
        wait_for(lambda: any(v["app_id"] == "fk-busy" and v["fullscreen_mode"] == 1 and
                             v["rect"]["width"] == width for v in s.views()),
                 what="the busy window fullscreen")
        commands = {
            "FKeep png": ([s.tool("FKeep"), "--run", "png", "--no-dialogs"], s.path("out", "png")),
            "grim png": (["grim", s.path("out", "png", "grim.png")], None),
            "FKeep bmp": ([s.tool("FKeep"), "--run", "bmp", "--no-dialogs"], s.path("out", "bmp")),
            "grim ppm": (["grim", "-t", "ppm", s.path("out", "bmp", "grim.ppm")], None),
        }
        times = {name: [] for name in commands}
        sizes = {}
        for _ in range(runs):
            for name, (argv, folder) in commands.items():
                start = time.perf_counter()
                r = s.run(argv)
                times[name].append(time.perf_counter() - start)
                if r.returncode != 0:
                    sys.exit("%s failed: %s" % (name, r.stderr.decode()))
                for d in (s.path("out", "png"), s.path("out", "bmp")):
                    for f in os.listdir(d):
                        sizes[name] = os.path.getsize(os.path.join(d, f))
                        os.remove(os.path.join(d, f))
        med = {name: statistics.median(t) * 1000 for name, t in times.items()}
        print("%dx%d %s (median of %d, ms; file bytes)" % (width, height, screen, runs))
        for name in commands:
            print("  %-10s %8.1f  %10d" % (name, med[name], sizes.get(name, 0)))
        print("  grim png / FKeep png: %.2fx (target >= 3)" % (med["grim png"] / med["FKeep png"]))
        print("  FKeep bmp / grim ppm: %.2fx (target <= 1.1)" % (med["FKeep bmp"] / med["grim ppm"]))
    finally:
        s.close()
print("load average: %.2f %.2f %.2f" % os.getloadavg())
PY
