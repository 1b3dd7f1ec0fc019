"""A private headless sway for end-to-end tests of the Wayland backend.

SwaySession starts sway on wlroots' headless backend (pixman renderer, no input devices,
no XWayland) with outputs of given sizes, in a folder of its own that also holds private
HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR folders. sway refuses to run as root: run as
root (as CI does), the session runs sway and every program it starts as an unprivileged
user it creates (fk-e2e-wayland), and copies the programs it runs into its own folder, since
the build may lie below a folder that user cannot enter. Waits are for real conditions
(sway's IPC answering, a window in its tree, files), never sleeps.
"""

import glob
import json
import os
import pwd
import shutil
import subprocess
import tempfile

from xsession import end_processes, wait_for

USER = "fk-e2e-wayland"
# The sanitizer build's options (tests/sanitizer/run.sh), handed on to the programs.
SANITIZER_VARS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "FK_SANITIZER")
# What sway and its clients need to start on a machine with no session at all.
SWAY_ENV = {"WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}


def missing_tools():
    """The programs the Wayland tests need that this machine lacks (empty: all there)."""
    return [t for t in ("sway", "swaymsg", "grim", "compare") if not shutil.which(t)]


def _account():
    """(uid, gid) to run sway as: ourselves, or as root an unprivileged user made for it."""
    if os.geteuid() != 0:
        return os.getuid(), os.getgid()
    try:
        entry = pwd.getpwnam(USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                        USER], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        entry = pwd.getpwnam(USER)
    return entry.pw_uid, entry.pw_gid


class SwaySession:
    """outputs: [(name, width, height, x, y, scale)], the first made at start, the others
    with `swaymsg create_output` (headless outputs are named HEADLESS-1, -2, ...)."""

    def __init__(self, bindir, outputs=(("HEADLESS-1", 640, 480, 0, 0, 1),), border="normal 2",
                 programs=("FKeep", "fkeep-gui.so", "fkprofile", "wl_pattern_window"),
                 config=()):
        """config: more lines for sway's configuration."""
        self.uid, self.gid = _account()
        self.processes = []
        # As root in /tmp itself: a TMPDIR below root's own folders is closed to that user.
        self.root = tempfile.mkdtemp(prefix="fk-sway-", dir="/tmp" if os.geteuid() == 0 else None)
        self.sway = None
        try:
            os.chmod(self.root, 0o700)
            for sub in ("home", "config", "runtime", "out", "bin", "sanitizer"):
                os.makedirs(self.path(sub), mode=0o700)
            for name in programs:
                for found in glob.glob(os.path.join(bindir, name)):
                    shutil.copy2(found, self.path("bin"))
            for dirpath, dirnames, filenames in os.walk(self.root):
                for name in [dirpath] + [os.path.join(dirpath, f) for f in filenames]:
                    os.chown(name, self.uid, self.gid)
            self._start(outputs, border, config)
        except BaseException:
            self.close()
            raise

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def tool(self, name):
        return self.path("bin", name)

    def _start(self, outputs, border, config_lines):
        lines = ["xwayland disable", "default_border " + border, "default_floating_border " + border,
                 "focus_follows_mouse no", "seat * hide_cursor 1"] + list(config_lines)
        for name, width, height, x, y, scale in outputs:
            lines.append("output %s mode %dx%d position %d %d scale %s bg #203040 solid_color" %
                         (name, width, height, x, y, scale))
        config = self.path("config", "sway.conf")
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chown(config, self.uid, self.gid)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.path("home"),
               "XDG_CONFIG_HOME": self.path("config"), "XDG_RUNTIME_DIR": self.path("runtime"),
               "LANG": "C.UTF-8"}
        env.update(SWAY_ENV)
        self.env = dict(env)
        self.sway_log = open(self.path("sway.log"), "wb")
        self.sway = self.spawn(["sway", "-c", config], env=env, stdout=self.sway_log,
                               stderr=subprocess.STDOUT)
        runtime = self.path("runtime")

        def sockets():
            if self.sway.poll() is not None:
                raise RuntimeError("sway exited at start:\n" + self.log())
            ipc = glob.glob(os.path.join(runtime, "sway-ipc.*.sock"))
            display = [p for p in glob.glob(os.path.join(runtime, "wayland-*"))
                       if not p.endswith(".lock")]
            return (ipc[0], os.path.basename(display[0])) if ipc and display else None

        ipc, display = wait_for(sockets, what="sway's sockets")
        self.env.update(self._sanitizer_env())
        self.env.update(SWAYSOCK=ipc, WAYLAND_DISPLAY=display, XDG_SESSION_TYPE="wayland",
                        XDG_CURRENT_DESKTOP="sway", QT_QPA_PLATFORM="wayland",
                        QT_WAYLAND_DISABLE_WINDOWDECORATION="1")
        wait_for(lambda: self.outputs(), what="sway's outputs")
        for name, width, height, x, y, scale in outputs[1:]:
            self.msg("create_output")
            wait_for(lambda: any(o["name"] == name for o in self.outputs()), what=name)
            self.msg("output %s mode %dx%d position %d %d scale %s" %
                     (name, width, height, x, y, scale))
        wanted = {o[0]: o for o in outputs}

        def placed():
            found = {o["name"]: o["rect"] for o in self.outputs()}
            return all(n in found and (found[n]["x"], found[n]["y"]) == (o[3], o[4])
                       for n, o in wanted.items())
        wait_for(placed, what="the outputs in place")

    def _sanitizer_env(self):
        """The sanitizers' options for the programs, their reports sent to a folder the
        session's user may write (close() hands them on to the folder run.sh reads) and the
        suppressions copied where that user may read them."""
        out, self.report_dirs = {}, set()
        for name in SANITIZER_VARS:
            value = os.environ.get(name)
            if value is None:
                continue
            options = []
            for option in value.split(":") if name != "FK_SANITIZER" else []:
                key, _, path = option.partition("=")
                if key == "log_path":
                    self.report_dirs.add(os.path.dirname(path))
                    option = "log_path=" + self.path("sanitizer", os.path.basename(path))
                elif key == "suppressions" and os.path.isfile(path):
                    copy = self.path("sanitizer", "suppressions-" + os.path.basename(path))
                    shutil.copy(path, copy)
                    os.chown(copy, self.uid, self.gid)
                    option = "suppressions=" + copy
                options.append(option)
            if name == "ASAN_OPTIONS":
                # Qt's wayland platform keeps its objects to the end; a leak's stack reaches
                # the library the suppressions name only when unwound in full.
                options.append("fast_unwind_on_malloc=0")
            out[name] = ":".join(options) if name != "FK_SANITIZER" else value
        return out

    def log(self):
        try:
            with open(self.path("sway.log"), "rb") as f:
                return f.read().decode(errors="replace")[-4000:]
        except OSError:
            return ""

    def spawn(self, argv, env=None, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        if os.geteuid() == 0:
            kwargs.update(user=self.uid, group=self.gid, extra_groups=[])
        p = subprocess.Popen(argv, env=env or self.env, cwd=self.root, **kwargs)
        self.processes.append(p)
        return p

    def run(self, argv, timeout=60, **kwargs):
        kwargs.setdefault("stdout", subprocess.PIPE)
        kwargs.setdefault("stderr", subprocess.PIPE)
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        if os.geteuid() == 0:
            kwargs.update(user=self.uid, group=self.gid, extra_groups=[])
        return subprocess.run(argv, env=kwargs.pop("env", self.env), cwd=self.root,
                              timeout=timeout, **kwargs)

    def msg(self, *args, kind=None):
        argv = ["swaymsg"] + (["-t", kind] if kind else []) + list(args)
        result = self.run(argv)
        if result.returncode != 0:
            raise RuntimeError("swaymsg %s: %s%s" % (" ".join(args), result.stderr.decode(),
                                                     result.stdout.decode()))
        return json.loads(result.stdout) if kind else result.stdout

    def outputs(self):
        return [o for o in self.msg(kind="get_outputs") if o.get("active")]

    def views(self):
        """Every window in sway's tree (the nodes with an app_id)."""
        found, pending = [], [self.msg(kind="get_tree")]
        while pending:
            node = pending.pop()
            if node.get("app_id") is not None:
                found.append(node)
            pending += node.get("nodes", []) + node.get("floating_nodes", [])
        return found

    def open_pattern(self, app_id, *args, floating=None):
        """Starts wl_pattern_window and waits until it has painted and sway has it focused;
        `floating`: (x, y, width, height) to place it there as a floating window."""
        p = self.spawn([self.tool("wl_pattern_window"), app_id] + list(args),
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = p.stdout.readline()
        if line.strip() != b"painted":
            raise RuntimeError("the pattern window did not paint")
        if floating:
            # The window has painted; sway may not have it in its tree yet.
            wait_for(lambda: [v for v in self.views() if v["app_id"] == app_id],
                     what="the pattern window mapped")
            x, y, w, h = floating
            self.msg('[app_id="%s"] floating enable, resize set %d %d, move absolute position '
                     '%d %d, focus' % (app_id, w, h, x, y))
        wait_for(lambda: [v for v in self.views() if v["app_id"] == app_id and v["focused"]],
                 what="the pattern window focused")
        return p

    def grim(self, name, *args):
        """grim's PNG of the screen (or of `-g GEOMETRY`), written by the session's user."""
        out = self.path("out", name)
        result = self.run(["grim"] + list(args) + [out])
        if result.returncode != 0:
            raise RuntimeError("grim: " + result.stderr.decode())
        return out

    def fkeep(self, *args, timeout=60):
        return self.run([self.tool("FKeep")] + list(args), timeout=timeout)

    def import_profile(self, text):
        path = self.path("profile.fkp")
        with open(path, "w") as f:
            f.write(text)
        os.chown(path, self.uid, self.gid)
        result = self.run([self.tool("fkprofile"), "import", path])
        assert result.returncode == 0, result.stderr.decode()

    def close(self):
        end_processes(self.processes, 10)
        if getattr(self, "sway_log", None):
            self.sway_log.close()
        for folder in getattr(self, "report_dirs", ()):
            for report in glob.glob(self.path("sanitizer", "report*")):
                shutil.copy(report, folder)
        shutil.rmtree(self.root, ignore_errors=True)
