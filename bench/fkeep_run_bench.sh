#!/usr/bin/env bash
# `FKeep --run` of full-screen actions on a private Xvfb at 1920x1080x24 and 3840x2160x24,
# side by side with `xwd -root` and ImageMagick's `import -window root` (BMP), and with
# `maim -f png` and `scrot` (PNG). The screen shows a screenshot-like picture (a desktop with
# a window of text on a light background, a photo-like area and flat shapes), so the PNG
# encoders meet what they meet in use. The commands are timed in alternating rounds, so a
# slow spell of the shared machine falls on all of them. Prints the median wall time of each
# (and the process's own CPU time), the ratios, the PNG file sizes and peak resident memory.
# Wall times include the X server's work and whatever else the machine runs: the load
# average is printed with them.
#   bmp32  PixelFormat 0 (the screen's own 32-bit pixels, no conversion)
#   bmp24  PixelFormat 6 (converted to 24 bits on the way)
#   png    PixelFormat 0, ".png" (the screen's own pixels into our PNG writer)
# Targets: BMP at most 0.3x of xwd's time at 1920x1080, at most half of it at 3840x2160, at
# least 3x faster than import; PNG at least 4x faster than maim and scrot; `FKeep --list`
# under 8 ms; peak memory <= 2x the raw screen image + the process's baseline
# (`FKeep --version`: the same binary and libraries, nothing captured). The command-line
# uses start without the GUI module (no Qt): `--version` and `--list` show what starting the
# program costs.
#
#   bench/fkeep_run_bench.sh [BUILD_DIR] [RUNS] [ROUNDS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${FK_BUILD_DIR:-$here/build}}"
runs="${2:-15}"
rounds="${3:-5}"
[ -x "$build/bin/FKeep" ] && [ -x "$build/bin/fkprofile" ] || {
  echo "build FKeep and fkprofile into $build first" >&2
  exit 2
}
# maim and scrot are only the benchmark's peers: installed here when missing, never for CI.
missing=()
for tool in maim scrot; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing the benchmark's peers: ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
im="$(command -v convert-im6.q16 || command -v convert)"
display="$(command -v display-im6.q16 || command -v display)"
exec python3 - "$build/bin" "$runs" "$rounds" "$here/tests/e2e" "$im" "$display" <<'PY'
import os, statistics, subprocess, sys, time

bindir, runs, rounds, e2e, im, display = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), \
    sys.argv[4], sys.argv[5], sys.argv[6]
sys.path.insert(0, e2e)
sys.path.insert(0, os.path.join(e2e, "..", "..", "bench"))
from desktop_picture import picture  # noqa: E402
from xsession import XSession  # noqa: E402


def peak_rss(session, argv, stdout):
    """The command's peak RSS (KiB), as GNU time reports it. A child of this process would
    count this process's pages from the fork in its peak (the kernel keeps the highest RSS
    of every address space the process had, the forked copy included); time's own child is
    forked from a small process, so only the command's own pages count."""
    report = session.path("peak-rss")
    out = open(stdout, "wb") if stdout else subprocess.DEVNULL
    try:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, env=session.env,
                       stdout=out, stderr=subprocess.DEVNULL, check=True)
    finally:
        if out is not subprocess.DEVNULL:
            out.close()
    with open(report) as f:
        return int(f.read().split()[-1])


def measure(session, commands):
    """Runs each command `runs` times in `rounds` alternating rounds. For each: median wall
    time (s), median CPU time of the process itself (s; the X server's work is not in it),
    and the peak RSS (KiB) of one more run."""
    per = -(-runs // rounds)
    stats = {name: ([], []) for name in commands}
    for _ in range(rounds):
        for name, (argv, stdout, cleanup) in commands.items():
            times, cpu = stats[name]
            for _ in range(per):
                out = open(stdout, "wb") if stdout else subprocess.DEVNULL
                start = time.perf_counter()
                p = subprocess.Popen(argv, env=session.env, stdout=out,
                                     stderr=subprocess.DEVNULL)
                _, status, usage = os.wait4(p.pid, 0)
                times.append(time.perf_counter() - start)
                if out is not subprocess.DEVNULL:
                    out.close()
                if os.waitstatus_to_exitcode(status) != 0:
                    sys.exit("%s failed with %d" % (" ".join(argv),
                                                    os.waitstatus_to_exitcode(status)))
                cpu.append(usage.ru_utime + usage.ru_stime)
                if cleanup:
                    cleanup()
    results = {}
    for name, (argv, stdout, cleanup) in commands.items():
        rss = peak_rss(session, argv, stdout)
        if cleanup:
            cleanup()
        times, cpu = stats[name]
        results[name] = (statistics.median(times), statistics.median(cpu), rss)
    return results


for width, height in ((1920, 1080), (3840, 2160)):
    x = XSession(bindir, width=width, height=height, depth=24, wm=False)
    try:
        out = x.path("out")
        os.makedirs(out, exist_ok=True)
        actions = [("bmp32", ".bmp", 0), ("bmp24", ".bmp", 6), ("png", ".png", 0)]
        lines = ["[Software\\Torvane\\FKeep]", "Count=%d" % len(actions), "TargetDir=" + out]
        for n, (name, ext, pf) in enumerate(actions, 1):
            lines += ["[Software\\Torvane\\FKeep\\Action%d]" % n, "Name=" + name, "SaveTo=1",
                      "GrabMethod=0", "Extension=" + ext, "PixelFormat=%d" % pf]
        x.import_profile("\r\n".join(lines) + "\r\n")

        def clean():
            for name in os.listdir(out):
                os.unlink(os.path.join(out, name))

        # The picture on the root window, where every tool reads it (display sets it as the
        # root's background and exits, with status 1 even when it succeeded).
        pic = x.path("desktop.ppm")
        picture(pic, width, height, im)
        x.run([display, "-window", "root", pic])
        # Counted outside this process, so nothing large is ever held here.
        colours = subprocess.run("xwd -root -silent | xwdtopnm 2>/dev/null | "
                                 "ppmhist -noheader 2>/dev/null | wc -l", shell=True,
                                 env=x.env, check=True, stdout=subprocess.PIPE).stdout
        if int(colours) < 1000:
            sys.exit("the picture did not reach the root window")
        fkeep = os.path.join(bindir, "FKeep")
        maim_png, scrot_png = os.path.join(out, "maim.png"), os.path.join(out, "scrot.png")
        sizes = {}

        def keep(path, label):
            def cleanup():
                sizes[label] = os.path.getsize(path)
                clean()
            return cleanup

        def keep_ours(label):
            def cleanup():
                for name in os.listdir(out):
                    sizes[label] = os.path.getsize(os.path.join(out, name))
                clean()
            return cleanup

        commands = {
            # What starting any program costs here, from this harness: the floor under
            # every row, which differs much between machines.
            "true (a process start)": (["true"], None, None),
            "FKeep --version": ([fkeep, "--version"], None, None),
            "FKeep --list": ([fkeep, "--list"], None, None),
            # No boxes: a failing run ends with its message instead of waiting for a click.
            "FKeep --run bmp32": ([fkeep, "--run", "bmp32", "--no-dialogs"], None, clean),
            "FKeep --run bmp24": ([fkeep, "--run", "bmp24", "--no-dialogs"], None, clean),
            "xwd -root": (["xwd", "-root", "-silent"], x.path("f.xwd"), None),
            "import -window root": (["import", "-window", "root", x.path("x.bmp")], None, None),
            "FKeep --run png": ([fkeep, "--run", "png", "--no-dialogs"], None,
                                keep_ours("FKeep")),
            "maim -f png": (["maim", "-f", "png", maim_png], None, keep(maim_png, "maim")),
            "scrot": (["scrot", scrot_png], None, keep(scrot_png, "scrot")),
        }
        results = measure(x, commands)
        raw_kib = width * height * 4 // 1024
        print("\n%dx%dx24 (median of %d runs in %d rounds; raw screen image %.1f MiB; "
              "load average %s)" % (width, height, runs, rounds, raw_kib / 1024,
                                    " ".join(open("/proc/loadavg").read().split()[:3])))
        for name, (seconds, cpu, rss) in results.items():
            print("  %-22s %8.1f ms (cpu %6.1f ms)   peak RSS %7.1f MiB" %
                  (name, seconds * 1000, cpu * 1000, rss / 1024))
        xwd, imp = results["xwd -root"][0], results["import -window root"][0]
        base = results["FKeep --version"][2]
        print("  %-22s %.1f ms (target: under 8 ms; %.1f ms above a process start)" %
              ("FKeep --list", results["FKeep --list"][0] * 1000,
               (results["FKeep --list"][0] - results["true (a process start)"][0]) * 1000))
        for name in ("FKeep --run bmp32", "FKeep --run bmp24"):
            seconds, _, rss = results[name]
            print("  %-22s %.2fx of xwd's time, %.1fx faster than import, memory above "
                  "baseline %.2fx the raw image" % (name, seconds / xwd, imp / seconds,
                                                   (rss - base) / raw_kib))
        seconds, _, rss = results["FKeep --run png"]
        print("  %-22s %.1fx faster than maim, %.1fx faster than scrot, memory above baseline "
              "%.2fx the raw image" % ("FKeep --run png", results["maim -f png"][0] / seconds,
                                       results["scrot"][0] / seconds, (rss - base) / raw_kib))
        print("  PNG sizes: FKeep %d, maim %d, scrot %d bytes" %
              (sizes.get("FKeep", 0), sizes.get("maim", 0), sizes.get("scrot", 0)))
    finally:
        x.close()
PY
