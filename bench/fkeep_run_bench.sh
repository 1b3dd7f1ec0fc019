#!/usr/bin/env bash
# `FKeep --run` of a full-screen BMP action on a private Xvfb, side by side with
# `xwd -root` and ImageMagick's `import -window root`, at 1920x1080x24 and 3840x2160x24.
# Prints the median wall time of each (and the process's own CPU time), the ratios, and
# peak resident memory. Wall times include the X server's work and whatever else the
# machine runs: measure on a quiet machine.
#   bmp32  PixelFormat 0 (the screen's own 32-bit pixels, no conversion)
#   bmp24  PixelFormat 6 (converted to 24 bits on the way)
# Targets: no slower than xwd at 1920x1080, at most half of xwd's time at 3840x2160, at
# least 3x faster than import; peak memory <= 2x the raw screen image + the process's
# baseline (`FKeep --version`: the same binary and libraries, nothing captured).
#
#   bench/fkeep_run_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${FK_BUILD_DIR:-$here/build}}"
runs="${2:-15}"
[ -x "$build/bin/FKeep" ] && [ -x "$build/bin/fkprofile" ] && [ -x "$build/bin/pattern_window" ] || {
  echo "build FKeep, fkprofile and pattern_window into $build first" >&2
  exit 2
}
exec python3 - "$build/bin" "$runs" "$here/tests/e2e" <<'PY'
import os, statistics, subprocess, sys, time

bindir, runs, e2e = sys.argv[1], int(sys.argv[2]), sys.argv[3]
sys.path.insert(0, e2e)
from xsession import XSession  # noqa: E402


def measure(session, argv, stdout=None, cleanup=None):
    """Median wall time (s), median CPU time of the process itself (s; the X server's work
    is not in it), and the peak RSS (KiB)."""
    times, cpu, peak = [], [], 0
    for _ in range(runs):
        out = open(stdout, "wb") if stdout else subprocess.DEVNULL
        start = time.perf_counter()
        p = subprocess.Popen(argv, env=session.env, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        times.append(time.perf_counter() - start)
        p.returncode = os.waitstatus_to_exitcode(status)
        if out is not subprocess.DEVNULL:
            out.close()
        if p.returncode != 0:
            sys.exit("%s failed with %d" % (" ".join(argv), p.returncode))
        peak = max(peak, usage.ru_maxrss)
        cpu.append(usage.ru_utime + usage.ru_stime)
        if cleanup:
            cleanup()
    return statistics.median(times), statistics.median(cpu), peak


for width, height in ((1920, 1080), (3840, 2160)):
    x = XSession(bindir, width=width, height=height, depth=24, wm=False)
    try:
        out = x.path("out")
        profile = "\r\n".join([
            "[Software\\Torvane\\FKeep]", "Count=2", "TargetDir=" + out,
            "[Software\\Torvane\\FKeep\\Action1]", "Name=bmp32", "SaveTo=1", "GrabMethod=0",
            "Extension=.bmp", "PixelFormat=0",
            "[Software\\Torvane\\FKeep\\Action2]", "Name=bmp24", "SaveTo=1", "GrabMethod=0",
            "Extension=.bmp", "PixelFormat=6"]) + "\r\n"
        x.import_profile(profile)

        def clean():
            for name in os.listdir(out):
                os.unlink(os.path.join(out, name))

        # A busy picture over most of the screen, not a flat colour.
        pattern = x.spawn([os.path.join(bindir, "pattern_window"), "0", "0", str(width * 3 // 4),
                           str(height * 3 // 4)], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)
        pattern.stdout.readline()
        fkeep = os.path.join(bindir, "FKeep")
        results = {
            "FKeep --version": measure(x, [fkeep, "--version"]),
            # No boxes: a failing run ends with its message instead of waiting for a click.
            "FKeep --run bmp32": measure(x, [fkeep, "--run", "bmp32", "--no-dialogs"],
                                         cleanup=clean),
            "FKeep --run bmp24": measure(x, [fkeep, "--run", "bmp24", "--no-dialogs"],
                                         cleanup=clean),
            "xwd -root": measure(x, ["xwd", "-root", "-silent"], stdout=x.path("f.xwd")),
            "import -window root": measure(x, ["import", "-window", "root",
                                               x.path("x.bmp")]),
        }
        raw_kib = width * height * 4 // 1024
        print("\n%dx%dx24 (median of %d runs; raw screen image %.1f MiB)" %
              (width, height, runs, raw_kib / 1024))
        for name, (seconds, cpu, rss) in results.items():
            print("  %-22s %8.1f ms (cpu %6.1f ms)   peak RSS %7.1f MiB" %
                  (name, seconds * 1000, cpu * 1000, rss / 1024))
        xwd, imp = results["xwd -root"][0], results["import -window root"][0]
        base = results["FKeep --version"][2]
        for name in ("FKeep --run bmp32", "FKeep --run bmp24"):
            seconds, _, rss = results[name]
            print("  %-22s %.2fx of xwd's time, %.1fx faster than import, memory above "
                  "baseline %.2fx the raw image" % (name, seconds / xwd, imp / seconds,
                                                   (rss - base) / raw_kib))
    finally:
        x.close()
PY
