#!/usr/bin/env bash
# The resident FKeep on a private Xvfb (1920x1080x24) with openbox and tint2:
#   start-up   `FKeep /start` until its hotkeys are registered (FK_TRACE marker)
#   idle RSS   resident memory once started and idle
#   latency    hotkey press until a full-screen 24-bit BMP is written and closed,
#              against `xwd -root` writing the same screen to a file
# Targets: start-up < 300 ms, idle RSS < 60 MiB, latency <= 1/3 of xwd's time.
#
#   bench/fkeep_resident_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${FK_BUILD_DIR:-$here/build}}"
runs="${2:-15}"
[ -x "$build/bin/FKeep" ] && [ -x "$build/bin/fkprofile" ] || {
  echo "build FKeep and fkprofile into $build first" >&2
  exit 2
}
exec python3 - "$build/bin" "$runs" "$here/tests/e2e" <<'PY'
import ctypes, os, statistics, struct, subprocess, sys, time

bindir, runs, e2e = sys.argv[1], int(sys.argv[2]), sys.argv[3]
sys.path.insert(0, e2e)
from xsession import XSession, wait_for  # noqa: E402

libc = ctypes.CDLL(None, use_errno=True)
IN_CLOSE_WRITE = 0x8


class Closes:
    """Waits for files in a folder to be closed after writing (inotify)."""

    def __init__(self, folder):
        self.fd = libc.inotify_init1(0)
        libc.inotify_add_watch(self.fd, folder.encode(), IN_CLOSE_WRITE)

    def wait(self):
        data = os.read(self.fd, 4096)
        _, mask, _, _ = struct.unpack_from("iIII", data)
        return time.perf_counter()


def median_ms(values):
    return statistics.median(values) * 1000


W, H = 1920, 1080
x = XSession(bindir, width=W, height=H, depth=24)
try:
    x.spawn(["tint2"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: x.run(["xdotool", "search", "--class", "tint2"]).stdout.strip())
    out = x.path("out", "Full")
    os.makedirs(out)
    profile = ("[Software\\Torvane\\FKeep]\r\nCount=1\r\nTargetDir=./\r\n"
               "[Software\\Torvane\\FKeep\\Action1]\r\nName=Full\r\nModifiers=6\r\n"
               "VirtualKey=116\r\nSaveTo=1\r\nGrabMethod=0\r\nExtension=.bmp\r\n"
               "PixelFormat=6\r\nQuality=100\r\nTargetDir=%s\r\n" % out)
    x.import_profile(profile)
    env = dict(x.env, FK_TRACE="1")

    # Start-up: spawn to the "started" marker, several times (each run exits by SIGTERM).
    starts = []
    for _ in range(max(3, runs // 3)):
        t0 = time.perf_counter()
        p = subprocess.Popen([x.tool("FKeep"), "/start"], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        for line in p.stderr:
            if line.startswith(b"FKeep: started"):
                starts.append(time.perf_counter() - t0)
                break
        p.terminate()
        p.wait()

    p = subprocess.Popen([x.tool("FKeep"), "/start"], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    for line in p.stderr:
        if line.startswith(b"FKeep: started"):
            break
    time.sleep(1.0)
    with open("/proc/%d/status" % p.pid) as f:
        rss_kib = int(next(l for l in f if l.startswith("VmRSS:")).split()[1])

    # Latency: keys sent from this process through libxdo (xdotool's library), so no
    # program start is counted; timed from just before the press.
    os.environ["DISPLAY"] = x.display
    xdo_lib = ctypes.CDLL("libxdo.so.3")
    xdo_lib.xdo_new.restype = ctypes.c_void_p
    xdo_lib.xdo_new.argtypes = [ctypes.c_char_p]
    xdo_lib.xdo_send_keysequence_window.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                    ctypes.c_char_p, ctypes.c_uint]
    xdo = xdo_lib.xdo_new(x.display.encode())
    closes = Closes(out)
    fk = []
    for i in range(runs):
        t0 = time.perf_counter()
        xdo_lib.xdo_send_keysequence_window(xdo, 0, b"ctrl+shift+F5", 0)
        fk.append(closes.wait() - t0)
        for name in os.listdir(out):
            os.unlink(os.path.join(out, name))
        time.sleep(0.05)
    xw = []
    dest = x.path("out", "root.xwd")
    for i in range(runs):
        t0 = time.perf_counter()
        with open(dest, "wb") as f:
            subprocess.run(["xwd", "-root", "-silent"], env=x.env, stdout=f, check=True)
        xw.append(time.perf_counter() - t0)
    p.terminate()
    p.wait()

    print("FKeep resident, %dx%dx24, %d runs (medians)" % (W, H, runs))
    print("  start-up to hotkeys registered: %7.1f ms   (target < 300 ms)" % median_ms(starts))
    print("  idle RSS:                       %7.1f MiB  (target < 60 MiB)" % (rss_kib / 1024))
    print("  hotkey to BMP closed:           %7.1f ms" % median_ms(fk))
    print("  xwd -root to file:              %7.1f ms" % median_ms(xw))
    ratio = median_ms(fk) / median_ms(xw)
    print("  ratio FKeep / xwd:              %7.2f     (target <= 0.33)" % ratio)
finally:
    x.close()
PY
