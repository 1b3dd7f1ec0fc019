"""FKeep --run under the Wayland backend, on a headless sway (swaysession.py).

Two outputs side by side of different sizes (so the desktop has a corner on no output), a
native Wayland window of known pixels floating across both. Every capture is compared pixel
for pixel with grim's PNG of the same rectangle of the same screen.

    python3 test_wayland_run.py --bin BUILD/bin [unittest arguments]
"""

import os
import re
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import swaysession  # noqa: E402
from xsession import bmp_bit_count, profile_text, test_main, wait_for  # noqa: E402

BINDIR = None
MISSING = swaysession.missing_tools()
OUTPUTS = (("HEADLESS-1", 640, 480, 0, 0, 1), ("HEADLESS-2", 320, 240, 640, 0, 1))
DESKTOP = (960, 480)
WINDOW = (540, 60, 200, 150)  # floating across both outputs: x, y, width, height


def differing_pixels(a, b):
    """ImageMagick's count of pixels that differ (alpha left out: grim's PNG is transparent
    where no output is, FKeep's capture black)."""
    r = subprocess.run(["compare", "-alpha", "off", "-metric", "AE", a, b, "null:"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    count = re.match(rb"\s*([0-9.e+]+)", r.stderr)  # the count leads; warnings may follow
    if r.returncode not in (0, 1) or not count:
        raise AssertionError("compare: " + r.stderr.decode())
    return int(float(count.group(1)))


def image_size(path):
    out = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.split()
    return int(out[0]), int(out[1])


def frame_and_client(session, app_id="fk-pattern"):
    """The window's rectangles as sway reports them: (x, y, w, h) with its title bar and
    borders, and of its surface."""
    v = [v for v in session.views() if v["app_id"] == app_id][0]
    r, w, d = v["rect"], v["window_rect"], v["deco_rect"]
    frame = (r["x"], r["y"] - d["height"], r["width"], r["height"] + d["height"])
    client = (r["x"] + w["x"], r["y"] + w["y"], w["width"], w["height"])
    return frame, client


@unittest.skipIf(MISSING, "needs " + ", ".join(MISSING))
class RunOnSway(unittest.TestCase):
    actions = [
        {"Name": "full-bmp", "PixelFormat": 0},
        {"Name": "full-png", "Extension": ".png"},
        {"Name": "full-bmp8", "PixelFormat": 3},
        {"Name": "full-tif", "Extension": ".tif"},
        {"Name": "frame-png", "GrabMethod": 1, "Extension": ".png"},
        {"Name": "client-bmp", "GrabMethod": 2, "PixelFormat": 0},
        {"Name": "client-png", "GrabMethod": 2, "Extension": ".png"},
        {"Name": "drag", "GrabMethod": 4},
        {"Name": "placed", "GrabMethod": 3, "RecWidth": 100, "RecHeight": 100},
    ]

    @classmethod
    def setUpClass(cls):
        cls.s = swaysession.SwaySession(BINDIR, outputs=OUTPUTS)
        try:
            for a in cls.actions:
                a["TargetDir"] = cls.s.path("out", a["Name"])
                os.makedirs(a["TargetDir"])
                os.chown(a["TargetDir"], cls.s.uid, cls.s.gid)
            cls.s.import_profile(profile_text("./", cls.actions))
            cls.window = cls.s.open_pattern("fk-pattern", floating=WINDOW)
            wait_for(lambda: cls.frame_and_client()[0][:2] == WINDOW[:2], what="window placed")
        except BaseException:
            cls.s.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    @classmethod
    def frame_and_client(cls):
        return frame_and_client(cls.s)

    def run_ok(self, name):
        folder = self.s.path("out", name)
        before = set(os.listdir(folder))
        result = self.s.fkeep("--run", name, "--no-dialogs")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        added = sorted(set(os.listdir(folder)) - before)
        self.assertEqual(len(added), 1, added)
        return os.path.join(folder, added[0])

    def assertLikeGrim(self, capture, *grim_args):
        reference = self.s.grim("grim-%s.png" % os.path.basename(os.path.dirname(capture)),
                                *grim_args)
        self.assertEqual(image_size(capture), image_size(reference))
        self.assertEqual(differing_pixels(capture, reference), 0, capture)

    def test_full_screen_is_the_whole_desktop_as_grim_reads_it(self):
        for name in ("full-bmp", "full-png", "full-tif"):
            with self.subTest(name):
                capture = self.run_ok(name)
                self.assertEqual(image_size(capture), DESKTOP)
                self.assertLikeGrim(capture)
        self.assertEqual(bmp_bit_count(self.run_ok("full-bmp")), 32)

    def test_depth_rules_apply(self):
        self.assertEqual(bmp_bit_count(self.run_ok("full-bmp8")), 8)

    def test_window_with_and_without_frame_across_two_outputs(self):
        frame, client = self.frame_and_client()
        self.assertLess(frame[0], 640)
        self.assertGreater(frame[0] + frame[2], 640)  # it crosses into the second output
        for name, rect in (("frame-png", frame), ("client-bmp", client), ("client-png", client)):
            with self.subTest(name):
                capture = self.run_ok(name)
                self.assertEqual(image_size(capture), rect[2:])
                self.assertLikeGrim(capture, "-g", "%d,%d %dx%d" % rect)

    def test_client_area_on_one_output_comes_from_its_memory(self):
        self.s.msg('[app_id="fk-pattern"] move absolute position 100 100')
        try:
            wait_for(lambda: self.frame_and_client()[0][:2] == (100, 100), what="window moved")
            _, client = self.frame_and_client()
            capture = self.run_ok("client-bmp")
            self.assertLikeGrim(capture, "-g", "%d,%d %dx%d" % client)
        finally:
            self.s.msg('[app_id="fk-pattern"] move absolute position %d %d' % WINDOW[:2])
            wait_for(lambda: self.frame_and_client()[0][:2] == WINDOW[:2], what="window back")

    def test_window_actions_without_a_window_fail_never_full_screen(self):
        # No compositor interface to ask: the message names the desktop.
        env = {k: v for k, v in self.s.env.items() if k != "SWAYSOCK"}
        result = self.s.run([self.s.tool("FKeep"), "--run", "frame-png", "--no-dialogs"], env=env)
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot be known on sway", result.stderr.decode())
        self.assertIn("rectangle action", result.stderr.decode())
        # sway asked, with an empty workspace focused: no window.
        self.s.msg("workspace 9")
        wait_for(lambda: not [v for v in self.s.views() if v["focused"]], what="focus gone")
        try:
            result = self.s.fkeep("--run", "client-png", "--no-dialogs")
            self.assertEqual(result.returncode, 1)
            self.assertIn("No window has the focus", result.stderr.decode())
        finally:
            self.s.msg('[app_id="fk-pattern"] focus')
            wait_for(lambda: [v for v in self.s.views() if v["focused"]], what="focus back")
        for name in ("frame-png", "client-png"):
            self.assertEqual(os.listdir(self.s.path("out", name)), [])

    def test_what_needs_more_than_the_screen_fails_with_a_message(self):
        for name in ("drag", "placed"):
            with self.subTest(name):
                result = self.s.fkeep("--run", name, "--no-dialogs")
                self.assertEqual(result.returncode, 1)
                self.assertIn("not available on Wayland yet", result.stderr.decode())
                self.assertEqual(os.listdir(self.s.path("out", name)), [])

    def test_version_names_the_backend(self):
        result = self.s.fkeep("--version")
        lines = result.stdout.decode().splitlines()
        self.assertTrue(lines[0].startswith("FKeep "), lines)
        self.assertIn("wayland", lines[1])
        self.assertIn("WAYLAND_DISPLAY", lines[1])


@unittest.skipIf(MISSING, "needs " + ", ".join(MISSING))
class ScaledTurnedOutput(unittest.TestCase):
    """An output at scale 2 turned by 90 degrees (a portrait monitor): captures hold its real
    pixels as it shows them, and the window's rectangles from sway (in its layout's units)
    are taken to them."""

    def test_full_screen_and_window_in_the_outputs_pixels(self):
        s = swaysession.SwaySession(BINDIR, outputs=(("HEADLESS-1", 640, 480, 0, 0, 2),))
        try:
            s.msg("output HEADLESS-1 transform 90")
            wait_for(lambda: s.outputs()[0]["transform"] == "90", what="the output turned")
            actions = [{"Name": "full", "Extension": ".png"},
                       {"Name": "frame", "GrabMethod": 1, "Extension": ".png"}]
            for a in actions:
                a["TargetDir"] = s.path("out", a["Name"])
                os.makedirs(a["TargetDir"])
                os.chown(a["TargetDir"], s.uid, s.gid)
            s.import_profile(profile_text("./", actions))
            s.open_pattern("fk-pattern", floating=(30, 20, 100, 80))
            wait_for(lambda: frame_and_client(s)[0][:2] == (30, 20), what="placed")
            frame, _ = frame_and_client(s)
            for name, grim_args, size in (
                    ("full", [], (480, 640)),
                    ("frame", ["-g", "%d,%d %dx%d" % frame], (frame[2] * 2, frame[3] * 2))):
                with self.subTest(name):
                    result = s.fkeep("--run", name, "--no-dialogs")
                    self.assertEqual(result.returncode, 0, result.stderr.decode())
                    [capture] = os.listdir(s.path("out", name))
                    capture = s.path("out", name, capture)
                    reference = s.grim("grim-%s.png" % name, *grim_args)
                    self.assertEqual(image_size(capture), size)
                    self.assertEqual(image_size(reference), size)
                    self.assertEqual(differing_pixels(capture, reference), 0, name)
        finally:
            s.close()


@unittest.skipIf(MISSING, "needs " + ", ".join(MISSING))
class CompositorGoes(unittest.TestCase):
    def test_a_compositor_gone_mid_run_fails_with_a_message(self):
        s = swaysession.SwaySession(BINDIR)
        try:
            folder = s.path("out", "full")
            os.makedirs(folder)
            os.chown(folder, s.uid, s.gid)
            s.import_profile(profile_text(folder, [{"Name": "full"}]))
            # sway stopped: FKeep's connection is accepted and its first round trip waits.
            s.sway.send_signal(signal.SIGSTOP)
            p = s.spawn([s.tool("FKeep"), "--run", "full", "--no-dialogs"],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)

            def connected():
                try:
                    fds = os.listdir("/proc/%d/fd" % p.pid)
                    return any(os.readlink("/proc/%d/fd/%s" % (p.pid, f)).startswith("socket:")
                               for f in fds)
                except OSError:
                    return p.poll() is not None
            wait_for(connected, what="FKeep connected")
            s.sway.kill()
            s.sway.wait()
            _, err = p.communicate(timeout=60)
            self.assertEqual(p.returncode, 1, err.decode())
            self.assertIn("compositor", err.decode())
            self.assertEqual(os.listdir(folder), [])
        finally:
            s.close()


if __name__ == "__main__":
    test_main(sys.modules[__name__], "test_wayland_run.py")
