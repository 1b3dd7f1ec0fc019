"""A private X session for end-to-end tests, and helpers to look at what it shows.

XSession starts its own Xvfb on a free display (-displayfd), optionally openbox, and gives
every program it runs private HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR folders, so tests
never touch the user's files or displays. Images are compared as 8-bit RGB rasters decoded
by independent tools (netpbm, ImageMagick, libjpeg's djpeg).
"""

import fcntl
import math
import os
import re
import select
import shutil
import subprocess
import tempfile
import threading
import time
import wave


class Image:
    """An RGB raster, 8 bits per channel, rows top-down."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, bytes(data)
        assert len(self.data) == width * height * 3, "raster size does not match"

    @staticmethod
    def from_pnm(blob):
        """Parses binary PPM (P6) or PGM (P5), any maxval, scaled to 0..255."""
        fields, pos = [], 0
        while len(fields) < 4:
            while blob[pos:pos + 1].isspace():
                pos += 1
            if blob[pos:pos + 1] == b"#":
                pos = blob.index(b"\n", pos) + 1
                continue
            end = pos
            while not blob[end:end + 1].isspace():
                end += 1
            fields.append(blob[pos:end])
            pos = end
        pos += 1  # the one white-space character after maxval
        magic, width, height, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
        channels = {b"P6": 3, b"P5": 1}[magic]
        size = 2 if maxval > 255 else 1
        raw = blob[pos:pos + width * height * channels * size]
        if size == 2:
            samples = [raw[i] << 8 | raw[i + 1] for i in range(0, len(raw), 2)]
        else:
            samples = raw
        if maxval != 255:
            samples = [(s * 255 + maxval // 2) // maxval for s in samples]
        if channels == 1:
            samples = bytes(v for s in samples for v in (s, s, s))
        return Image(width, height, bytes(samples))

    def crop(self, left, top, right, bottom):
        rows = []
        for y in range(top, bottom):
            start = (y * self.width + left) * 3
            rows.append(self.data[start:start + (right - left) * 3])
        return Image(right - left, bottom - top, b"".join(rows))

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def colours(self):
        return {self.data[i:i + 3] for i in range(0, len(self.data), 3)}

    def differences(self, other, tolerance=0):
        """(count of pixels differing by more than tolerance in a channel, first such)."""
        if (self.width, self.height) != (other.width, other.height):
            return (-1, "size %dx%d against %dx%d" %
                    (self.width, self.height, other.width, other.height))
        count, first = 0, None
        a, b = self.data, other.data
        if tolerance == 0 and a == b:
            return 0, None
        for i in range(0, len(a), 3):
            if any(abs(a[i + k] - b[i + k]) > tolerance for k in range(3)):
                count += 1
                if first is None:
                    p = i // 3
                    first = "at (%d,%d): %s against %s" % (
                        p % self.width, p // self.width, tuple(a[i:i + 3]), tuple(b[i:i + 3]))
        return count, first

    def psnr(self, other):
        se = sum((x - y) ** 2 for x, y in zip(self.data, other.data))
        if se == 0:
            return math.inf
        return 10 * math.log10(255 ** 2 * len(self.data) / se)


def decode(path, tool="convert"):
    """Decodes an image file with an independent decoder into an Image."""
    commands = {
        "convert": ["convert", path, "-depth", "8", "ppm:-"],
        "bmptopnm": ["bmptopnm", path],
        "tifftopnm": ["tifftopnm", path],
        "tgatoppm": ["tgatoppm", path],
        "pcxtoppm": ["pcxtoppm", path],
        "djpeg": ["djpeg", "-pnm", path],
        "pngtopnm": ["pngtopnm", path],
    }
    out = subprocess.run(commands[tool], check=True, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL).stdout
    return Image.from_pnm(out)


def bmp_bit_count(path):
    with open(path, "rb") as f:
        header = f.read(30)
    assert header[:2] == b"BM", "not a BMP file"
    return header[28] | header[29] << 8


def write_wav(path, seconds, rate=8000):
    """A sound of 8-bit mono samples, `seconds` long."""
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(rate)
        w.writeframes(bytes(i % 251 for i in range(rate)) * seconds)
    return path


def profile_text(target_dir, actions):
    """A .fkp profile: file actions of full-screen BMP captures unless `actions` say otherwise."""
    lines = ["[Software\\Torvane\\FKeep]", "Count=%d" % len(actions), "TargetDir=" + target_dir,
             "DefaultSound="]
    for n, fields in enumerate(actions, 1):
        action = {"SaveTo": 1, "GrabMethod": 0, "Extension": ".bmp", "PixelFormat": 6,
                  "Quality": 100}
        action.update(fields)
        lines.append("[Software\\Torvane\\FKeep\\Action%d]" % n)
        lines += ["%s=%s" % (key, value) for key, value in action.items()]
    return "\r\n".join(lines) + "\r\n"


def wait_for(predicate, timeout=20.0, what="condition"):
    deadline = time.monotonic() + timeout
    delay = 0.01
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(delay)
        delay = min(delay * 2, 0.2)


def end_processes(processes, grace):
    """Ends what a session started, newest first: SIGTERM, SIGKILL after `grace` seconds;
    their pipes closed."""
    for p in reversed(processes):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        for stream in (p.stdout, p.stderr):
            if stream:
                stream.close()


def at_once(seconds):
    """A deadline that stands for "at once". Under the sanitizers (tests/sanitizer/run.sh sets
    FK_SANITIZER) a program runs several times slower and checks for leaks as it ends, which
    alone takes about half a second once Qt is loaded, and more on a busy machine: there the
    deadline is 8 s longer, still short beside what it tells apart (a sound of minutes played
    to its end, a program that waits for a dialog)."""
    return seconds + (8.0 if os.environ.get("FK_SANITIZER") else 0.0)


def preloaded(env, library):
    """`env` with `library` preloaded (LD_PRELOAD). Under the sanitizers the library is built
    with them too, and their runtime must come first of all: it goes in front, taken from the
    library's own dependencies."""
    first = []
    if os.environ.get("FK_SANITIZER"):
        deps = subprocess.run(["ldd", library], capture_output=True, text=True, check=True)
        first = re.findall(r"=> (\S*/libasan\.so\S*)", deps.stdout)[:1]
    return dict(env, LD_PRELOAD=" ".join(first + [library]))


class Traced:
    """A program of the session run with FK_TRACE=1, its stderr (the trace markers) kept in
    a file. `prefix` is what its markers start with ("FKeep: ", "config: ")."""

    def __init__(self, session, argv, prefix):
        self.session, self.prefix = session, prefix
        self.err_path = session.path("%s-%d.err" % (os.path.basename(argv[0]),
                                                     time.monotonic_ns()))
        with open(self.err_path, "wb") as err:
            self.p = subprocess.Popen(argv, env=dict(session.env, FK_TRACE="1"),
                                      stdout=subprocess.DEVNULL, stderr=err)
        session.processes.append(self.p)

    def trace(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_trace(self, line, count=1):
        """Waits until the marker has come `count` times; the program must still run."""
        marker = self.prefix + line + "\n"
        wait_for(lambda: self.trace().count(marker) >= count or self.p.poll() is not None,
                 what=marker.strip())
        assert self.p.poll() is None, "ended: " + self.trace()
        return self.trace()


class Xdo:
    """Keys sent from this process through libxdo (xdotool's library), so timing a key
    counts no program start."""

    def __init__(self, display):
        import ctypes
        os.environ["DISPLAY"] = display
        self.lib = ctypes.CDLL("libxdo.so.3")
        self.lib.xdo_new.restype = ctypes.c_void_p
        self.lib.xdo_new.argtypes = [ctypes.c_char_p]
        self.lib.xdo_send_keysequence_window.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                         ctypes.c_char_p, ctypes.c_uint]
        self.xdo = self.lib.xdo_new(display.encode())

    def keys(self, sequence):
        """Sends e.g. "ctrl+shift+F5" to the window that has the focus."""
        self.lib.xdo_send_keysequence_window(self.xdo, 0, sequence.encode(), 0)

    def mouse_move(self, x, y):
        import ctypes
        self.lib.xdo_move_mouse.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                            ctypes.c_int]
        self.lib.xdo_move_mouse(self.xdo, x, y, 0)

    def mouse_button(self, button, down):
        """Presses (down) or releases a mouse button where the pointer is."""
        import ctypes
        call = self.lib.xdo_mouse_down if down else self.lib.xdo_mouse_up
        call.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        call(self.xdo, 0, button)


class RealTimeFifo:
    """A sound card in a test: ALSA's default device is its file plugin writing into a FIFO,
    and a thread reads that FIFO at the sound's byte rate, as a card takes its samples, so a ten-minute sound plays for ten minutes."""

    def __init__(self, path, bytes_per_second):
        self.path, self.per_tick = path, max(1, bytes_per_second // 100)
        self.received, self.ended, self.quit = 0, 0, False
        os.mkfifo(path)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def asoundrc(self):
        return ('pcm.!default {\n  type file\n  slave.pcm "null"\n  file "%s"\n'
                '  format "raw"\n}\n' % self.path)

    def _read(self):
        while not self.quit:
            fd = os.open(self.path, os.O_RDONLY)
            try:
                try:
                    fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, 4096)
                except OSError:
                    pass  # the writer was first and filled more than a page: so be it
                while True:
                    chunk = os.read(fd, self.per_tick)
                    if not chunk:
                        break
                    self.received += len(chunk)
                    time.sleep(0.01)  # the card's pace
            finally:
                os.close(fd)
                self.ended += 1

    def close(self):
        self.quit = True
        while self.thread.is_alive():
            # A reader waiting for a writer is let go by one that comes and goes.
            try:
                os.close(os.open(self.path, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass
            self.thread.join(0.01)


class FileCloses:
    """Waits for files in a folder to be closed after writing (inotify), for timing how long
    a program takes to write its output."""

    IN_CLOSE_WRITE = 0x8

    def __init__(self, folder):
        import ctypes
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(0)
        self.libc.inotify_add_watch(self.fd, folder.encode(), self.IN_CLOSE_WRITE)

    def wait(self):
        """Blocks until a file has been closed; returns time.perf_counter() at that moment."""
        os.read(self.fd, 4096)
        return time.perf_counter()


def test_main(module, script):
    """The command line of a test script: `script --bin BUILD/bin [unittest arguments]`
    (or FK_BIN_DIR in the environment); sets the module's BINDIR and runs its tests."""
    import glob
    import sys
    import unittest
    args = sys.argv[1:]
    if len(args) >= 2 and args[0] == "--bin":
        module.BINDIR = os.path.abspath(args[1])
        args = args[2:]
    else:
        module.BINDIR = os.environ.get("FK_BIN_DIR")
    if not module.BINDIR or not glob.glob(os.path.join(module.BINDIR, "FKeep")):
        sys.exit("usage: %s --bin BUILD/bin [tests]" % script)
    unittest.main(module=module, argv=[sys.argv[0]] + args, verbosity=2)


class RootWatch:
    """The windows made on the screen while it watches: xev listens on the root window for
    its children being created, mapped or reparented (a window manager frames what is
    mapped). events() ends each question with a marker property set on the root and reads
    up to it, so everything requested before the call is in the answer."""

    SHOWN = ("CreateNotify", "MapNotify", "ReparentNotify")

    def __init__(self, session):
        self.session = session
        self.proc = session.spawn(["xev", "-root", "-event", "substructure", "-event",
                                   "property"], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        self.text, self.marks = "", 0
        # xev selects its events a moment after it starts: mark until a mark comes through.
        wait_for(lambda: self._read_until(self._mark(), 0.2), what="xev to listen")
        self.text = ""

    def _mark(self):
        self.marks += 1
        name = "_FK_WATCH_MARK_%d" % self.marks
        self.session.run(["xprop", "-root", "-f", name, "8s", "-set", name, "mark"])
        return name

    def _read_until(self, name, timeout):
        deadline = time.monotonic() + timeout
        while "(%s)" % name not in self.text:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    raise RuntimeError("xev ended")
                self.text += chunk.decode(errors="replace")
        return True

    def events(self):
        """The names of the root's events since the watch began (markers left out)."""
        if not self._read_until(self._mark(), 20):
            raise TimeoutError("xev did not report the marker")
        lines = self.text.splitlines()
        return [line.split()[0] for i, line in enumerate(lines)
                if " event, serial " in line
                and not (i + 1 < len(lines) and "_FK_WATCH_MARK_" in lines[i + 1])]

    def windows_shown(self):
        return [e for e in self.events() if e in self.SHOWN]


def selection_owner(x, name):
    """The window that owns the X selection `name` on session `x` (0: none), asked through
    libX11."""
    import ctypes
    lib = ctypes.CDLL("libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XGetSelectionOwner.restype = ctypes.c_ulong
    lib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = lib.XOpenDisplay(x.display.encode())
    assert display, "cannot open " + x.display
    try:
        return lib.XGetSelectionOwner(display, lib.XInternAtom(display, name.encode(), 0))
    finally:
        lib.XCloseDisplay(display)


class XSession:
    def __init__(self, bindir, width=640, height=480, depth=24, wm=True):
        self.bindir = bindir
        self.width, self.height, self.depth = width, height, depth
        self.root = tempfile.mkdtemp(prefix="fk-e2e-")
        self.processes = []
        for sub in ("home", "config", "runtime", "out"):
            os.makedirs(os.path.join(self.root, sub), mode=0o700)
        try:
            self._start_server()
            if wm:
                self._start_wm()
        except BaseException:
            self.close()
            raise

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def _start_server(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             "%dx%dx%d" % (self.width, self.height, self.depth), "-nolisten", "tcp",
             "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        text = b""
        deadline = time.monotonic() + 20
        while not text.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                raise TimeoutError("Xvfb did not start")
            chunk = os.read(read_end, 64)
            if not chunk:
                raise RuntimeError("Xvfb exited at start")
            text += chunk
        os.close(read_end)
        self.display = ":" + text.decode().strip()
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "FK_BACKEND", "XAUTHORITY",
                     "SESSION_MANAGER", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(name, None)
        env.update(DISPLAY=self.display, HOME=self.path("home"),
                   XDG_CONFIG_HOME=self.path("config"), XDG_RUNTIME_DIR=self.path("runtime"),
                   QT_QPA_PLATFORM="xcb")
        self.env = env

    def _start_wm(self):
        self.spawn(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: "window id" in self.xprop_root("_NET_SUPPORTING_WM_CHECK"),
                 what="openbox")
        # openbox announces itself before it handles every map request: a window mapped
        # just then can stay unframed. Ready means a probe window really gets a frame; a
        # probe that does not is mapped again.
        probe = self.spawn([self.tool("pattern_window"), "0", "0", "16", "16", "probe"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ready, _, _ = select.select([probe.stdout], [], [], 20)
        if not ready:
            raise TimeoutError("probe window did not show")
        wid = str(int(probe.stdout.readline()))
        try:
            for _ in range(40):
                try:
                    wait_for(lambda: self.frame_extents(int(wid)) is not None, timeout=0.5,
                             what="probe frame")
                    break
                except TimeoutError:
                    self.run(["xdotool", "windowunmap", "--sync", wid])
                    self.run(["xdotool", "windowmap", wid])
            else:
                raise TimeoutError("openbox never framed a window")
        finally:
            probe.kill()
            probe.wait()

    def spawn(self, argv, **kwargs):
        p = subprocess.Popen(argv, env=self.env, **kwargs)
        self.processes.append(p)
        return p

    def run(self, argv, timeout=60, **kwargs):
        kwargs.setdefault("stdout", subprocess.PIPE)
        kwargs.setdefault("stderr", subprocess.PIPE)
        return subprocess.run(argv, env=self.env, timeout=timeout, **kwargs)

    def tool(self, name):
        return os.path.join(self.bindir, name)

    def windows(self, *criteria):
        """The ids `xdotool search` finds for `criteria`, each once: its walk of the window
        tree can meet a window twice while the window is being reparented (a tray icon
        being docked, say)."""
        found = self.run(["xdotool", "search"] + list(criteria)).stdout.split()
        return list(dict.fromkeys(found))

    def fkeep_windows(self):
        """FKeep's visible windows: its tray icon, menus, dialogs."""
        return self.windows("--onlyvisible", "--classname", "FKeep")

    def tray_icon(self):
        """The id of FKeep's tray icon, once the icon is FKeep's only visible window (sitting
        in the tray, no menu or dialog open)."""
        def icon_alone():
            found = self.fkeep_windows()
            return found if len(found) == 1 else None
        [icon] = wait_for(icon_alone, what="the tray icon as FKeep's only window")
        return icon

    def xprop_root(self, prop):
        return self.run(["xprop", "-root", prop]).stdout.decode()

    def active_window(self):
        text = self.xprop_root("_NET_ACTIVE_WINDOW")
        try:
            return int(text.split("#")[1].split(",")[0].strip(), 16)
        except (IndexError, ValueError):
            return None

    def open_pattern(self, x, y, width, height, title="Framekeep pattern"):
        """Shows the pattern window; returns its id once it is drawn and active."""
        p = self.spawn([self.tool("pattern_window"), str(x), str(y), str(width), str(height),
                        title], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ready, _, _ = select.select([p.stdout], [], [], 20)
        if not ready:
            raise TimeoutError("pattern window did not show")
        wid = int(p.stdout.readline())
        wait_for(lambda: self.active_window() == wid, what="pattern window active")
        wait_for(lambda: self.frame_extents(wid) is not None, what="frame extents")
        return wid

    def frame_extents(self, wid):
        text = self.run(["xprop", "-id", str(wid), "_NET_FRAME_EXTENTS"]).stdout.decode()
        if "=" not in text:
            return None
        return tuple(int(v) for v in text.split("=")[1].split(","))

    def client_rect(self, wid):
        """(left, top, right, bottom) of the window itself, in screen coordinates."""
        info = {}
        for line in self.run(["xwininfo", "-id", str(wid)]).stdout.decode().splitlines():
            if ":" in line:
                key, value = line.split(":", 1)
                info[key.strip()] = value.strip()
        x, y = int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])
        return (x, y, x + int(info["Width"]), y + int(info["Height"]))

    def frame_rect(self, wid):
        """The window with the frame the window manager put around it."""
        left, top, right, bottom = self.client_rect(wid)
        el, er, et, eb = self.frame_extents(wid)
        return (left - el, top - et, right + er, bottom + eb)

    def screenshot(self):
        """What the screen shows now, read by xwd and decoded by netpbm."""
        xwd = self.run(["xwd", "-root", "-silent"]).stdout
        pnm = subprocess.run(["xwdtopnm"], input=xwd, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, check=True).stdout
        return Image.from_pnm(pnm)

    def settled_screenshot(self, window=None):
        """A screenshot once the screen has stopped changing (with `window` active): the
        window manager repaints frames a moment after focus moves."""
        if window is not None and self.active_window() != window:
            self.run(["xdotool", "windowactivate", "--sync", str(window)])
            wait_for(lambda: self.active_window() == window, what="window to be active")
        previous = self.screenshot()
        deadline = time.monotonic() + 10
        while True:
            time.sleep(0.05)
            current = self.screenshot()
            if current.data == previous.data or time.monotonic() > deadline:
                return current
            previous = current

    def import_profile(self, text):
        path = self.path("profile.fkp")
        with open(path, "w") as f:
            f.write(text)
        result = self.run([self.tool("fkprofile"), "import", path])
        assert result.returncode == 0, result.stderr.decode()

    def start_tray(self):
        """Starts tint2 as the tray host and waits until its panel is there and it holds the
        tray's selection: a program started before that finds no notification area."""
        self.spawn(["tint2"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.windows("--class", "tint2"), what="tint2")
        wait_for(lambda: selection_owner(self, "_NET_SYSTEM_TRAY_S0"), what="tint2's tray")

    def store_profile(self, actions):
        """Imports a profile of `actions`; each writes to out/<its name> unless it names its
        own TargetDir, and that folder is made."""
        for a in actions:
            a.setdefault("TargetDir", self.path("out", a["Name"]))
            os.makedirs(a["TargetDir"], exist_ok=True)
        self.import_profile(profile_text("./", actions))

    def send_config_changed(self):
        """What `config` does after writing the profile: one datagram to the running FKeep."""
        import socket
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        try:
            s.sendto(b"\x01", self.path("runtime", "framekeep", "config-changed.sock"))
        finally:
            s.close()

    def fkeep(self, *args, timeout=60):
        return self.run([self.tool("FKeep")] + list(args), timeout=timeout)

    def fkeep_with_box(self, *args, box_title="Framekeep - Error"):
        """Runs FKeep, waits for its message box, confirms it with Return.

        Returns (exit code, stderr text, number of boxes seen)."""
        err_path = self.path("stderr-%d.txt" % time.monotonic_ns())
        with open(err_path, "w+b") as err:
            p = self.spawn([self.tool("FKeep")] + list(args), stdout=subprocess.DEVNULL,
                           stderr=err)
            seen = 0
            while True:
                try:
                    code = p.wait(timeout=0.05)
                    break
                except subprocess.TimeoutExpired:
                    pass
                ids = self.windows("--name", "^%s$" % box_title)
                if not ids:
                    continue
                seen += 1
                self.run(["xdotool", "windowactivate", "--sync", ids[0]])
                self.run(["xdotool", "key", "--clearmodifiers", "Return"])
                wait_for(lambda: not self.windows("--name", "^%s$" % box_title)
                         or p.poll() is not None, what="message box to close")
            err.seek(0)
            return code, err.read().decode(), seen

    def close(self):
        end_processes(self.processes, 5)
        if getattr(self, "xvfb", None) and self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
        shutil.rmtree(self.root, ignore_errors=True)
