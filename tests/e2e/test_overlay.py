"""The rectangle selection overlay on a real X server (Xvfb + openbox): `FKeep --run` and the
resident FKeep with rectangle actions, the mouse and keys sent with xdotool, every capture
decoded by netpbm and compared pixel by pixel with what the screen showed.

    python3 test_overlay.py --bin BUILD/bin [unittest arguments, e.g. RunOverlay]
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import (Image, Traced, XSession, decode, profile_text, test_main,  # noqa: E402
                      wait_for)

BINDIR = None

PATTERN = (60, 40, 200, 150)
BLACK = b"\0\0\0"


def outlined(image, rect):
    """The image with the selection's outline of rect drawn into it, as the overlay draws it:
    along the border every pixel whose x + y is even inverted, every other one shifted by half
    (the top bit of each channel flipped)."""
    left, top, right, bottom = rect
    data = bytearray(image.data)

    def toggle(x, y):
        if 0 <= x < image.width and 0 <= y < image.height:
            mask = 0xFF if (x + y) % 2 == 0 else 0x80
            i = (y * image.width + x) * 3
            for k in range(3):
                data[i + k] ^= mask

    if right > left and bottom > top:
        for x in range(left, right):
            toggle(x, top)
            if bottom - 1 != top:
                toggle(x, bottom - 1)
        for y in range(top + 1, bottom - 1):
            toggle(left, y)
            if right - 1 != left:
                toggle(right - 1, y)
    return Image(image.width, image.height, bytes(data))


def blackened(image, *rects):
    """The image with rects black (what lies on no monitor)."""
    data = bytearray(image.data)
    for left, top, right, bottom in rects:
        for y in range(top, bottom):
            start = (y * image.width + left) * 3
            data[start:start + (right - left) * 3] = BLACK * (right - left)
    return Image(image.width, image.height, bytes(data))


class Overlay:
    """Helpers on a session: the mouse, the overlay's window, the captures."""

    def xdo(self, *args):
        result = self.x.run(["xdotool"] + [str(a) for a in args])
        self.assertEqual(result.returncode, 0, result.stderr.decode())

    def press(self, x, y, button=1):
        self.xdo("mousemove", x, y, "mousedown", button)

    def move(self, x, y):
        self.xdo("mousemove", x, y)

    def release(self, x, y, button=1):
        self.xdo("mousemove", x, y, "mouseup", button)

    def overlay_windows(self):
        return self.x.windows("--onlyvisible", "--name", "^Form1$")

    def window_info(self, wid):
        info = {}
        for line in self.x.run(["xwininfo", "-id", wid]).stdout.decode().splitlines():
            if ":" in line:
                key, value = line.split(":", 1)
                info[key.strip()] = value.strip()
        return info

    def assert_overlay_over(self, rect):
        """One overlay window is shown: over rect, outside the window manager's care."""
        [wid] = self.overlay_windows()
        info = self.window_info(wid)
        left, top, right, bottom = rect
        self.assertEqual((int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
                          int(info["Width"]), int(info["Height"])),
                         (left, top, right - left, bottom - top))
        self.assertEqual(info["Override Redirect State"], "yes")
        self.assertEqual(info["Map State"], "IsViewable")

    def wait_screen(self, expected, what):
        wait_for(lambda: self.x.screenshot().data == expected.data, what=what)

    def size_label(self):
        """(its text, (left, top, right, bottom)) of the size shown beside the pointer, or
        None while none is shown."""
        found = self.x.windows("--onlyvisible", "--name", "^[0-9]+ .+ [0-9]+$")
        if len(found) != 1:
            return None
        text = self.x.run(["xdotool", "getwindowname", found[0]]).stdout.decode().strip()
        return text, self.x.client_rect(int(found[0]))

    def wait_dragging(self, expected, size, what):
        """Waits until the size beside the pointer says `size` (w, h) and the screen shows
        `expected` everywhere else; returns where the size is."""
        text = "%d \u00d7 %d" % size
        found = {}

        def shown():
            label = self.size_label()
            if not label or label[0] != text:
                return False
            found["at"] = label[1]
            screen = self.x.screenshot()
            return blackened(screen, label[1]).data == blackened(expected, label[1]).data

        wait_for(shown, what=what)
        return found["at"]

    def files(self, name):
        folder = self.x.path("out", name)
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def capture(self, name):
        [f] = self.files(name)
        return decode(self.x.path("out", name, f), "bmptopnm")

    def assertSame(self, image, reference, what=""):
        count, first = image.differences(reference)
        self.assertEqual(count, 0, "%s: %s pixels differ, first %s" % (what, count, first))


def rectangle_actions(**more):
    actions = [{"Name": "drag", "GrabMethod": 4},
               {"Name": "fixed", "GrabMethod": 3, "RecWidth": 250, "RecHeight": 200},
               {"Name": "point", "GrabMethod": 4}]
    for a in actions:
        a.update(more.get(a["Name"], {}))
    return actions


class RunSession(Overlay, unittest.TestCase):
    """`FKeep --run` on one X server for the class (openbox, no panel: nothing on the screen
    changes by itself); each test's actions write to folders of their own."""

    width, height = 640, 480
    monitors = None
    xft_dpi = None

    # More of the programs' environment, e.g. to take the other way of showing the still.
    environment = {}

    @classmethod
    def setUpClass(cls):
        cls.x = XSession(BINDIR, width=cls.width, height=cls.height)
        cls.x.env.update(cls.environment)
        try:
            if cls.xft_dpi:
                cls.x.run(["xrdb", "-merge"], input=b"Xft.dpi: %d\n" % cls.xft_dpi, check=True)
            if cls.monitors:
                for args in cls.monitors:
                    result = cls.x.run(["xrandr", "--setmonitor"] + args)
                    assert result.returncode == 0, result.stderr.decode()
            cls.window = cls.x.open_pattern(*cls.pattern)
        except BaseException:
            cls.x.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    pattern = PATTERN

    def setUp(self):
        self.runs = 0

    def start(self, action, **fields):
        """Stores the one action (its captures go to out/<test>-<n>), starts `FKeep --run`
        of it and waits until the overlay shows its still. Returns (the run, what the
        screen showed before, the action's folder name)."""
        self.runs += 1
        folder = "%s-%d" % (self._testMethodName, self.runs)
        [a] = [a for a in rectangle_actions() if a["Name"] == action]
        a.update(fields, TargetDir=self.x.path("out", folder))
        os.makedirs(a["TargetDir"])
        self.x.import_profile(profile_text(self.x.path("out"), [a]))
        reference = self.x.settled_screenshot(self.window)
        run = Traced(self.x, [self.x.tool("FKeep"), "--run", action], "FKeep: ")
        run.wait_trace("overlay shown")
        return run, reference, folder

    def ends_delivered(self, run):
        self.assertEqual(run.p.wait(timeout=30), 0, run.trace())
        self.assertEqual(self.overlay_windows(), [])
        self.assertIsNone(self.size_label())


class RunOverlay(RunSession):
    def test_still_unchanged_then_the_outline_inverted_into_it(self):
        run, reference, folder = self.start("drag")
        self.assert_overlay_over((0, 0, 640, 480))
        self.assertSame(self.x.screenshot(), reference, "the overlay's still")
        # Dragged up and to the left; the outline follows the pointer.
        self.press(300, 200)
        self.move(220, 150)
        at = self.wait_dragging(outlined(reference, (220, 150, 300, 200)), (80, 50),
                                "outline to (220, 150)")
        # The size goes below and to the right of the pointer, clear of the cross-hair.
        self.assertEqual(at[:2], (240, 170))
        self.move(150, 100)
        self.wait_dragging(outlined(reference, (150, 100, 300, 200)), (150, 100),
                           "outline to (150, 100)")
        self.release(150, 100)
        self.ends_delivered(run)
        self.assertSame(self.capture(folder), reference.crop(150, 100, 300, 200), "capture")

    def test_dragging_up_left_equals_dragging_down_right(self):
        paths = []
        for start, end in (((310, 260), (90, 70)), ((90, 70), (310, 260))):
            run, reference, folder = self.start("drag")
            self.press(*start)
            self.move(200, 200)
            self.release(*end)
            self.ends_delivered(run)
            self.assertSame(self.capture(folder), reference.crop(90, 70, 310, 260), folder)
            paths.append(self.x.path("out", folder, "Shot0.bmp"))
        with open(paths[0], "rb") as a, open(paths[1], "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_predefined_rectangle_is_placed_where_the_button_is_released(self):
        run, reference, folder = self.start("fixed")
        self.press(400, 300)
        self.wait_dragging(outlined(reference, (400, 300, 650, 500)), (250, 200),
                           "outline at the press")
        # Near the screen's bottom right the size goes to the pointer's other side.
        self.move(630, 470)
        at = self.wait_dragging(outlined(reference, (630, 470, 880, 670)), (250, 200),
                                "outline at the corner")
        self.assertEqual(at[2:], (610, 450))
        self.move(300, 200)
        self.move(100, 50)
        self.wait_dragging(outlined(reference, (100, 50, 350, 250)), (250, 200),
                           "outline at (100, 50)")
        self.release(100, 50)
        self.ends_delivered(run)
        self.assertSame(self.capture(folder), reference.crop(100, 50, 350, 250), "capture")

    def test_predefined_rectangle_keeps_its_size_at_the_edges(self):
        run, reference, folder = self.start("fixed")
        self.press(10, 10)
        self.release(500, 400)
        self.ends_delivered(run)
        image = self.capture(folder)
        self.assertEqual((image.width, image.height), (250, 200))
        self.assertSame(image.crop(0, 0, 140, 80), reference.crop(500, 400, 640, 480), "inside")
        self.assertEqual(image.crop(140, 0, 250, 200).colours(), {BLACK})
        self.assertEqual(image.crop(0, 80, 140, 200).colours(), {BLACK})

    def test_only_the_left_button_ends_it_and_no_key_but_escape(self):
        run, reference, folder = self.start("drag")
        self.press(50, 50, button=3)
        self.move(200, 200)
        self.release(200, 200, button=3)
        self.xdo("click", 2)
        self.xdo("key", "Return", "alt+F4", "ctrl+w", "space", "a")
        # Each of those is handled before the next press: had one ended the overlay, the run
        # would have ended without a capture and the drag below would find no overlay.
        self.assertIsNone(run.p.poll())
        self.press(20, 30)
        self.move(120, 90)
        self.release(120, 90)
        self.ends_delivered(run)
        self.assertSame(self.capture(folder), reference.crop(20, 30, 120, 90), "capture")

    def test_escape_leaves_without_a_capture(self):
        for dragging in (False, True):
            run, reference, folder = self.start("drag")
            if dragging:
                self.press(100, 100)
                self.move(200, 150)
                self.wait_dragging(outlined(reference, (100, 100, 200, 150)), (100, 50),
                                   "outline")
            self.xdo("key", "Escape")
            # Not delivered: the run says so.
            self.assertEqual(run.p.wait(timeout=30), 1, run.trace())
            self.assertEqual(self.overlay_windows(), [])
            self.assertIsNone(self.size_label())
            if dragging:
                self.release(200, 150)
            self.assertEqual(self.files(folder), [])
            self.assertNotIn("Failed", run.trace())
            # The screen is the screen again.
            self.wait_screen(reference, "the overlay gone")

    def test_the_outline_shows_on_mid_grey_and_reaches_no_capture(self):
        # The root behind the pattern window: 50 % grey. (It stays so; every test takes its
        # own reference.)
        self.x.run(["xsetroot", "-solid", "#808080"], check=True)
        run, reference, folder = self.start("drag")
        rect = (320, 240, 500, 400)
        self.assertEqual(reference.crop(*rect).colours(), {b"\x80\x80\x80"})
        self.press(*rect[:2])
        self.move(*rect[2:])
        self.wait_dragging(outlined(reference, rect), (180, 160), "outline on grey")
        # Along the border every other pixel goes to black (those between, inverted, stay
        # next to grey).
        screen = self.x.screenshot()
        for x, y in ((320, 241), (321, 240), (499, 300), (400, 399)):
            self.assertEqual(screen.pixel(x, y), (0, 0, 0), (x, y))
        self.release(*rect[2:])
        self.ends_delivered(run)
        self.assertSame(self.capture(folder), reference.crop(*rect), "capture")

    def test_press_and_release_on_one_point_delivers_the_empty_image(self):
        run, _, folder = self.start("point")
        self.press(200, 200)
        self.release(200, 200)
        self.ends_delivered(run)
        # Our writers store an image without pixels as an empty file.
        self.assertEqual(self.files(folder), ["Shot0.bmp"])
        self.assertEqual(os.path.getsize(self.x.path("out", folder, "Shot0.bmp")), 0)


class RunOverlayPaintedFromMemory(RunOverlay):
    """The same where the X server holds no still: the overlay reads the screen into memory
    and Qt paints it."""

    environment = {"FK_NO_SERVER_STILL": "1"}


class TwoMonitors(RunSession):
    """A desktop of two monitors side by side; the right one is the primary and lower, so the
    desktop's bottom right lies on no monitor."""

    width, height = 1280, 480
    monitors = [["left", "640/169x480/127+0+0", "screen"],
                ["*right", "640/169x360/95+640+0", "none"]]
    pattern = (560, 40, 200, 400)  # across both, and into what lies on neither
    outside = (640, 360, 1280, 480)

    def test_covers_the_whole_desktop(self):
        run, reference, folder = self.start("fixed")
        self.assert_overlay_over((0, 0, 1280, 480))
        # What lies on no monitor shows black, as it will be captured.
        self.wait_screen(blackened(reference, self.outside), "the still")
        # A predefined rectangle on the other monitor.
        self.press(100, 100)
        self.release(300, 150)
        self.ends_delivered(run)
        self.assertSame(self.capture(folder), reference.crop(300, 150, 550, 350), "capture")

    def test_a_drag_across_the_monitors(self):
        run, reference, folder = self.start("drag")
        self.press(700, 60)
        self.move(600, 300)
        self.wait_dragging(outlined(blackened(reference, self.outside), (600, 60, 700, 300)),
                           (100, 240), "outline across the monitors")
        self.release(500, 310)
        self.ends_delivered(run)
        self.assertSame(self.capture(folder), reference.crop(500, 60, 700, 310), "capture")

    def test_what_lies_on_no_monitor_is_captured_black(self):
        run, reference, folder = self.start("drag")
        self.press(600, 300)
        self.release(700, 420)
        self.ends_delivered(run)
        image = self.capture(folder)
        # The pattern is there on the screen, but on no monitor.
        self.assertNotEqual(reference.crop(640, 360, 700, 420).colours(), {BLACK})
        self.assertEqual(image.crop(40, 60, 100, 120).colours(), {BLACK})
        self.assertSame(image.crop(0, 0, 100, 60), reference.crop(600, 300, 700, 360), "above")
        self.assertSame(image.crop(0, 60, 40, 120), reference.crop(600, 360, 640, 420), "left")

    def test_beyond_the_desktop_is_black(self):
        run, reference, folder = self.start("fixed")
        self.press(1100, 100)
        self.release(1100, 100)
        self.ends_delivered(run)
        image = self.capture(folder)
        self.assertSame(image.crop(0, 0, 180, 200), reference.crop(1100, 100, 1280, 300), "in")
        self.assertEqual(image.crop(180, 0, 250, 200).colours(), {BLACK})


class ScaledDesktop(RunSession):
    """A desktop that asks programs to draw twice as large (Xft.dpi 192)."""

    xft_dpi = 192

    def test_the_pointer_reaches_every_pixel(self):
        run, reference, folder = self.start("drag")
        self.assert_overlay_over((0, 0, 640, 480))
        self.press(301, 201)
        self.move(200, 150)
        self.release(151, 101)
        self.ends_delivered(run)
        self.assertSame(self.capture(folder), reference.crop(151, 101, 301, 201), "capture")


# Virtual-key codes and modifier bits of the profile, and the keys as xdotool names them.
VK_F5, VK_F6, VK_K = 0x74, 0x75, 0x4B
CTRL, SHIFT = 2, 4


class ResidentOverlay(Overlay, unittest.TestCase):
    """The resident FKeep with its hotkeys, the tray host tint2 and the pattern window."""

    def setUp(self):
        self.x = XSession(BINDIR)
        try:
            self.x.start_tray()
            self.x.open_pattern(*PATTERN)
        except BaseException:
            self.x.close()
            raise

    def tearDown(self):
        self.x.close()

    def test_hotkeys_wait_and_a_reload_keeps_the_action_that_started(self):
        rect = {"Name": "Rect", "GrabMethod": 4, "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F5}
        full = {"Name": "Full", "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F6}
        self.x.store_profile([dict(rect), dict(full)])
        fk = Traced(self.x, [self.x.tool("FKeep"), "/start"], "FKeep: ")
        fk.wait_trace("started")
        self.xdo("key", "--clearmodifiers", "ctrl+shift+F5")
        fk.wait_trace("overlay shown")
        self.assert_overlay_over((0, 0, 640, 480))
        # The overlay holds the screen as it was; nothing beneath can change what it shows.
        still = self.x.screenshot()
        # Another hotkey while the user chooses does nothing.
        self.xdo("key", "--clearmodifiers", "ctrl+shift+F6")
        # The profile changes: the same action now writes elsewhere.
        self.x.store_profile([dict(rect, TargetDir=self.x.path("out", "Moved")), dict(full)])
        self.x.send_config_changed()
        fk.wait_trace("started", count=2)
        self.press(100, 100)
        self.move(250, 200)
        self.release(300, 250)
        wait_for(lambda: self.files("Rect"), what="capture")
        wait_for(lambda: not self.overlay_windows(), what="overlay to go")
        self.assertSame(self.capture("Rect"), still.crop(100, 100, 300, 250), "capture")
        self.assertEqual(self.files("Moved"), [])
        self.assertEqual(self.files("Full"), [])
        # Hotkeys work again afterwards, with the reloaded profile.
        self.xdo("key", "--clearmodifiers", "ctrl+shift+F5")
        fk.wait_trace("overlay shown", count=2)
        self.press(10, 10)
        self.release(30, 40)
        wait_for(lambda: self.files("Moved"), what="capture with the new profile")
        self.assertEqual(self.capture("Moved").width, 20)

    def test_captures_one_after_another_on_the_same_spot(self):
        # The second press follows the first soon enough for a double click.
        self.x.store_profile([{"Name": "Fixed", "GrabMethod": 3, "RecWidth": 30,
                               "RecHeight": 20, "Modifiers": CTRL | SHIFT,
                               "VirtualKey": VK_F5}])
        fk = Traced(self.x, [self.x.tool("FKeep"), "/start"], "FKeep: ")
        fk.wait_trace("started")
        for n in (1, 2, 3):
            self.xdo("key", "--clearmodifiers", "ctrl+shift+F5")
            fk.wait_trace("overlay shown", count=n)
            self.xdo("mousemove", 40, 40, "click", 1)
            wait_for(lambda: len(self.files("Fixed")) == n, what="capture %d" % n)
        self.assertEqual(self.overlay_windows(), [])

    def test_escape_leaves_and_the_hotkeys_work_again(self):
        self.x.store_profile([{"Name": "Rect", "GrabMethod": 4, "Modifiers": CTRL | SHIFT,
                               "VirtualKey": VK_F5}])
        fk = Traced(self.x, [self.x.tool("FKeep"), "/start"], "FKeep: ")
        fk.wait_trace("started")
        self.xdo("key", "--clearmodifiers", "ctrl+shift+F5")
        fk.wait_trace("overlay shown")
        self.press(100, 100)
        self.move(200, 200)
        self.xdo("key", "Escape")
        wait_for(lambda: not self.overlay_windows(), what="overlay to go")
        self.assertIsNone(self.size_label())
        self.release(200, 200)
        self.xdo("key", "--clearmodifiers", "ctrl+shift+F5")
        fk.wait_trace("overlay shown", count=2)
        self.press(10, 10)
        self.release(30, 40)
        wait_for(lambda: self.files("Rect"), what="capture")
        self.assertEqual(self.files("Rect"), ["Shot0.bmp"])
        self.assertEqual(self.capture("Rect").width, 20)

    def test_quit_stops_the_hotkeys_after_the_release(self):
        self.x.store_profile([{"Name": "Once", "GrabMethod": 3, "RecWidth": 50, "RecHeight": 40,
                       "Quit": 1, "Modifiers": CTRL | SHIFT, "VirtualKey": VK_K}])
        fk = Traced(self.x, [self.x.tool("FKeep"), "/start"], "FKeep: ")
        fk.wait_trace("started")
        self.xdo("key", "--clearmodifiers", "ctrl+shift+k")
        fk.wait_trace("overlay shown")
        self.press(5, 5)
        self.release(60, 70)
        fk.wait_trace("stopped")
        self.assertEqual(self.capture("Once").width, 50)
        self.assertEqual(self.overlay_windows(), [])


if __name__ == "__main__":
    test_main(sys.modules[__name__], "test_overlay.py")
