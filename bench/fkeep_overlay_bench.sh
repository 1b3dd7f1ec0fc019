#!/usr/bin/env bash
# The rectangle selection overlay of the resident FKeep on a private Xvfb (3840x2160x24) with
# openbox and tint2, the pattern window over most of the screen:
#   shown      hotkey press until the overlay shows its still (the FK_TRACE marker, sent
#              after an X round trip), with the program's own split: the screen read (grab),
#              creating and mapping the window until its first paint (map), that paint and
#              its upload to the server (upload)
#   release    the left button's release until the 1000x800 BMP (24 bits) is written and
#              closed
#   memory     resident memory idle, while the overlay is open (during the drag, the still
#              read; how much of it is shared memory: a backing store of the window, had it
#              one), and idle again afterwards; the X server's growth while it is open (the
#              still it holds)
# then bench/overlay_bench (built beside FKeep) on the same display: a mouse move during a
# drag, and the release to a file, inside one process.
# Then two monitors against one: two desktops of 3840x1080 side by side, one a single
# monitor, the other two monitors of 1920x1080 (RandR), each with its resident FKeep; the
# hotkey to the still shown, the two taken in turn run by run (each overlay left with a
# click). Target: two monitors within 1.2x of one. FK_BASE_BUILD_DIR=<another build> adds
# that build's FKeep on a third such desktop of one monitor (the build before a change).
# FK_NO_SERVER_STILL=1 in the environment measures the overlay painting its still from memory
# (Qt's backing store, uploaded), the way taken where the X server cannot hold the still.
# Targets: shown < 60 ms, a move < 1 ms, release < 10 ms, idle RSS < 60 MiB, open <= idle +
# the still (3840x2160x4 = 31.6 MiB) + what the window system needs for it.
#
#   bench/fkeep_overlay_bench.sh [BUILD_DIR] [RUNS] [all|4k|monitors]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${FK_BUILD_DIR:-$here/build}}"
runs="${2:-15}"
part="${3:-all}"
for tool in FKeep fkprofile pattern_window overlay_bench; do
  [ -x "$build/bin/$tool" ] || {
    echo "build FKeep, fkprofile, pattern_window and overlay_bench into $build first" >&2
    exit 2
  }
done
exec python3 - "$build/bin" "$runs" "$here/tests/e2e" "$part" <<'PY'
import os, queue, re, statistics, subprocess, sys, threading, time

bindir, runs, e2e, part = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
sys.path.insert(0, e2e)
from xsession import FileCloses, XSession, Xdo, profile_text, wait_for  # noqa: E402


def memory(pid):
    """VmRSS and RssShmem in MiB."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "RssShmem"):
                values[key] = int(rest.split()[0]) / 1024
    return values["VmRSS"], values.get("RssShmem", 0.0)


def median(values):
    return statistics.median(values)


def resident(x, out):
    """The resident FKeep of session `x` with the drag action on Ctrl+Shift+F5, started."""
    x.start_tray()
    x.open_pattern(0, 0, x.width * 3 // 4, x.height * 3 // 4)
    os.makedirs(out)
    x.import_profile(profile_text("./", [{"Name": "Rect", "GrabMethod": 4, "Modifiers": 6,
                                          "VirtualKey": 0x74, "TargetDir": out}]))
    fk = subprocess.Popen([x.tool("FKeep"), "/start"], env=dict(x.env, FK_TRACE="1"),
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    for line in fk.stderr:
        if line.startswith(b"FKeep: started"):
            break
    fk.lines = queue.Queue()

    # Each line with the time it came, read on a thread of its own: the key sequence below
    # returns only once the server has taken its last key, which may be after the still.
    def read():
        for line in fk.stderr:
            fk.lines.put((time.perf_counter(), line))

    threading.Thread(target=read, daemon=True).start()
    return fk


def hotkey_to_shown(fk, xdo):
    """The hotkey until the overlay shows its still, in ms, and the program's own split."""
    t0 = time.perf_counter()
    xdo.keys("ctrl+shift+F5")
    times = None
    while True:
        at, line = fk.lines.get(timeout=30)
        m = re.match(rb"FKeep: overlay times: grab ([\d.]+) ms, map ([\d.]+) ms, "
                     rb"upload ([\d.]+) ms", line)
        if m:
            times = [float(v) for v in m.groups()]
        if line.startswith(b"FKeep: overlay shown"):
            return (at - t0) * 1000, times


def overlay_gone(x):
    return not x.windows("--onlyvisible", "--name", "^Form1$")


def monitors():
    """Two monitors of 1920x1080 against one of 3840x1080, the same desktop, in turn; with
    FK_BASE_BUILD_DIR, another build's FKeep on one monitor too (say, the build before)."""
    W, H = 3840, 1080
    two = [["left", "1920/508x1080/286+0+0", "screen"],
           ["*right", "1920/508x1080/286+1920+0", "none"]]
    setups = [("one monitor of 3840x1080", bindir, []),
              ("two monitors of 1920x1080", bindir, two)]
    base = os.environ.get("FK_BASE_BUILD_DIR")
    if base:
        setups.append(("one monitor, the base build",
                       os.path.join(base, "bin"), []))
    sessions = []
    try:
        for name, programs, setup in setups:
            x = XSession(programs, width=W, height=H, depth=24)
            sessions.append(x)
            for args in setup:
                subprocess.run(["xrandr", "--setmonitor"] + args, env=x.env, check=True,
                               stdout=subprocess.DEVNULL)
            listed = subprocess.run(["xrandr", "--listmonitors"], env=x.env, check=True,
                                    stdout=subprocess.PIPE).stdout.decode().splitlines()[0]
            out = x.path("out", "Rect")
            fk = resident(x, out)
            x.bench = dict(name=name, fk=fk, xdo=Xdo(x.display), out=out, shown=[], split=[],
                           listed=listed)
        time.sleep(1.0)
        for i in range(runs + 1):
            # Each session first in turn.
            for k in range(len(sessions)):
                x = sessions[(i + k) % len(sessions)]
                b = x.bench
                shown, times = hotkey_to_shown(b["fk"], b["xdo"])
                if i:  # the first overlay of each program makes what later ones reuse
                    b["shown"].append(shown)
                    b["split"].append(times)
                # Left with a click (an empty capture): every build ends the overlay so.
                b["xdo"].mouse_move(10, 10)
                b["xdo"].mouse_button(1, True)
                b["xdo"].mouse_button(1, False)
                wait_for(lambda: overlay_gone(x) and os.listdir(b["out"]),
                         what="the overlay to go")
                time.sleep(0.2)  # the action ends
                for name in os.listdir(b["out"]):
                    os.unlink(os.path.join(b["out"], name))
        print("Two monitors against one, %d runs each in turn (medians), load average %.2f" %
              (runs, os.getloadavg()[0]))
        for x in sessions:
            b = x.bench
            split = [median([t[k] for t in b["split"]]) for k in range(3)]
            print("  %-32s hotkey to still shown %7.1f ms (grab %.1f, map %.1f, upload %.1f)"
                  "   [xrandr: %s]" % (b["name"], median(b["shown"]), *split, b["listed"]))
        one, two = (median(x.bench["shown"]) for x in sessions[:2])
        print("  two / one: %.2fx   (target <= 1.2x)" % (two / one))
        for x in sessions:
            x.bench["fk"].terminate()
            x.bench["fk"].wait()
    finally:
        for x in sessions:
            x.close()


if part == "monitors":
    monitors()
    sys.exit(0)

W, H = 3840, 2160
x = XSession(bindir, width=W, height=H, depth=24)
try:
    out = x.path("out", "Rect")
    fk = resident(x, out)
    time.sleep(1.0)
    idle_before = memory(fk.pid)
    server_idle = memory(x.xvfb.pid)[0]

    xdo = Xdo(x.display)
    closes = FileCloses(out)
    shown, grab, mapped, upload, release, open_rss, open_shm, server = [], [], [], [], [], [], [], []
    for i in range(runs):
        took, times = hotkey_to_shown(fk, xdo)
        shown.append(took)
        grab.append(times[0])
        mapped.append(times[1])
        upload.append(times[2])
        xdo.mouse_move(200, 150)
        xdo.mouse_button(1, True)
        xdo.mouse_move(700, 550)
        xdo.mouse_move(1200, 950)
        time.sleep(0.05)  # the drag drawn: only the release is timed
        rss, shm = memory(fk.pid)
        open_rss.append(rss)
        open_shm.append(shm)
        server.append(memory(x.xvfb.pid)[0] - server_idle)
        t0 = time.perf_counter()
        xdo.mouse_button(1, False)
        release.append((closes.wait() - t0) * 1000)
        for name in os.listdir(out):
            os.unlink(os.path.join(out, name))
        time.sleep(0.2)  # the action ends, the window goes
    time.sleep(1.0)
    idle_after = memory(fk.pid)
    fk.terminate()
    fk.wait()

    way = ("painted from memory (FK_NO_SERVER_STILL)"
           if os.environ.get("FK_NO_SERVER_STILL", "0") not in ("", "0")
           else "the still held in the X server")
    print("FKeep overlay, %dx%dx24, %d runs (medians), load average %.2f, %s" %
          (W, H, runs, os.getloadavg()[0], way))
    print("  hotkey to still shown:  %7.1f ms   (target < 60 ms)" % median(shown))
    print("    grab %.1f ms, map %.1f ms, upload %.1f ms (the program's own split)" %
          (median(grab), median(mapped), median(upload)))
    print("  release to BMP closed:  %7.1f ms   (target < 10 ms; 1000x800, 24 bits)" %
          median(release))
    print("  RSS idle:               %7.1f MiB  (target < 60 MiB)" % idle_before[0])
    print("  RSS overlay open:       %7.1f MiB  (%.1f MiB of it shared memory)" %
          (median(open_rss), median(open_shm)))
    print("  RSS idle afterwards:    %7.1f MiB" % idle_after[0])
    print("  X server while open:    %+7.1f MiB  (against before the first overlay)" %
          median(server))
    print("  still: %.1f MiB" % (W * H * 4 / 2**20))
    sys.stdout.flush()
    subprocess.run([x.tool("overlay_bench"), "--benchmark_min_time=0.5"], env=x.env, check=True)
finally:
    x.close()
if part == "all":
    monitors()
PY
