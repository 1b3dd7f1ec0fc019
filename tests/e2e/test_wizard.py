"""The capture wizard and the preview editor in the resident FKeep on a real X server
(Xvfb + openbox, tint2 as the tray host): the wizard opened from the tray menu, a full-screen
capture that does not show the wizard, a crop copied to the clipboard and read back with
xclip, Save As to TIFF through the dialog, back to the wizard and a predefined rectangle.
Every image is decoded by an independent decoder and compared pixel for pixel.

    python3 test_wizard.py --bin BUILD/bin [unittest arguments]
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import (Image, Traced, XSession, decode, profile_text, test_main,  # noqa: E402
                      wait_for)

BINDIR = None

# Left of the centred wizard, so the wizard's place on the screen is bare desktop.
PATTERN = (20, 200, 120, 100)
WIZARD = "^Framekeep - Capture Wizard$"
PREVIEW = "^Framekeep - Capture Preview$"


class WizardTest(unittest.TestCase):
    def setUp(self):
        self.x = XSession(BINDIR)
        try:
            self.x.start_tray()
            self.pattern = self.x.open_pattern(*PATTERN)
            os.makedirs(self.x.path("out"), exist_ok=True)
            # One action, so the resident program starts from this profile; its TargetDir is
            # where the save dialog opens.
            self.x.import_profile(profile_text(self.x.path("out"), [
                {"Name": "Full", "GrabMethod": 0, "TargetDir": self.x.path("out", "full")}]))
        except BaseException:
            self.x.close()
            raise

    def tearDown(self):
        self.x.close()

    # ---- helpers

    def run_ok(self, *argv):
        result = self.x.run(list(argv))
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        return result.stdout.decode()

    def visible(self, name):
        return self.x.windows("--onlyvisible", "--name", name)

    def geometry(self, wid):
        out = self.run_ok("xdotool", "getwindowgeometry", "--shell", wid)
        g = dict(line.split("=") for line in out.split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def keys(self, *keys):
        self.run_ok("xdotool", "key", "--clearmodifiers", *keys)

    def menu(self, letter, item):
        """Opens a menu of the focused window with Alt+letter and picks `item` by its key."""
        before = len(self.x.fkeep_windows())
        self.keys("alt+" + letter)
        wait_for(lambda: len(self.x.fkeep_windows()) > before, what="menu &" + letter)
        self.keys(item)

    def clipboard_image(self, width, height):
        """The clipboard's image/png, read with xclip and decoded by netpbm, once it is one of
        this size."""
        def read():
            r = self.x.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"])
            if r.returncode != 0 or not r.stdout:
                return None
            p = subprocess.run(["pngtopnm"], input=r.stdout, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
            if p.returncode != 0:
                return None
            image = Image.from_pnm(p.stdout)
            return image if (image.width, image.height) == (width, height) else None
        return wait_for(read, what="a %dx%d image on the clipboard" % (width, height))

    def assertSame(self, image, reference, what):
        count, first = image.differences(reference)
        self.assertEqual(count, 0, "%s: %s pixels differ, first %s" % (what, count, first))

    def image_origin(self, full, probe):
        """Where the preview shows the capture's pixel (0, 0) on the screen: the one place
        where a screenshot shows the rectangle `probe` of the capture."""
        left, top, right, bottom = probe
        screen = self.x.screenshot()
        want = full.crop(*probe).data
        row = full.crop(left, top, right, top + 1).data
        for sy in range(screen.height - (bottom - top) + 1):
            line = screen.crop(0, sy, screen.width, sy + 1).data
            at = line.find(row)
            while at >= 0:
                sx = at // 3
                if at % 3 == 0 and sx + right - left <= screen.width and screen.crop(
                        sx, sy, sx + right - left, sy + bottom - top).data == want:
                    return sx - left, sy - top
                at = line.find(row, at + 1)
        self.fail("the capture is not on the screen")

    # ---- the test

    def test_wizard_capture_crop_copy_save_return_and_predefined_rectangle(self):
        reference = self.x.settled_screenshot(self.pattern)
        fk = Traced(self.x, [self.x.tool("FKeep")], "FKeep: ")
        fk.wait_trace("ready")

        # "&Wizard" from the tray menu (right click on the icon, then its key).
        icon = self.x.tray_icon()
        ix, iy, iw, ih = self.geometry(icon)
        self.run_ok("xdotool", "mousemove", "--sync", str(ix + iw // 2), str(iy + ih // 2),
                    "click", "3")
        wait_for(lambda: len(self.x.fkeep_windows()) > 1, what="tray menu")
        self.keys("w")
        [wizard] = wait_for(lambda: self.visible(WIZARD), what="the wizard")
        wx, wy, ww, wh = self.geometry(wizard)
        # Its frame as well: a few pixels around the client area.
        # Down to the panel, whose tray and task list change meanwhile.
        panel_top = min(self.geometry(w)[1]
                        for w in self.x.windows("--onlyvisible", "--class", "tint2"))
        wizard_area = (max(wx - 8, 0), max(wy - 30, 0), min(wx + ww + 8, reference.width),
                       min(wy + wh + 8, panel_top))

        # "Capture Full &Screen": the capture opens in the preview; the wizard is not in it.
        self.run_ok("xdotool", "windowactivate", "--sync", wizard)
        self.keys("alt+s")
        [preview] = wait_for(lambda: self.visible(PREVIEW), what="the preview")
        self.assertEqual(self.visible(WIZARD), [])
        self.run_ok("xdotool", "windowactivate", "--sync", preview)
        # The screen is larger than the preview, which shows it whole; at its actual size
        # (Ctrl+0), scrolled to its top-left corner by the wheel, the pixels are the screen's.
        self.keys("ctrl+0")
        px, py, pw, ph = self.geometry(preview)
        self.run_ok("xdotool", "mousemove", "--sync", str(px + pw // 2), str(py + ph // 2),
                    "click", "--repeat", "30", "4", "click", "--repeat", "30", "6")
        self.menu("e", "i")  # Copy &Image
        full = self.clipboard_image(reference.width, reference.height)
        self.assertSame(full.crop(*wizard_area), reference.crop(*wizard_area),
                        "where the wizard was")
        client = self.x.client_rect(self.pattern)
        self.assertSame(full.crop(*client), reference.crop(*client), "the pattern window")

        # A selection dragged from bottom right to top left, then "C&rop Image".
        dx, dy = self.image_origin(full, client)
        selection = (client[0] + 7, client[1] + 5, client[2] - 9, client[3] - 11)
        left, top, right, bottom = selection
        self.run_ok("xdotool", "mousemove", "--sync", str(right + dx), str(bottom + dy),
                    "mousedown", "1", "mousemove", "--sync", str(left + 30 + dx),
                    str(top + 20 + dy), "mousemove", "--sync", str(left + dx), str(top + dy),
                    "mouseup", "1")
        self.menu("e", "r")  # C&rop Image
        self.menu("e", "i")  # Copy &Image: the crop, read back pixel for pixel
        crop = self.clipboard_image(right - left, bottom - top)
        self.assertSame(crop, full.crop(*selection), "the crop on the clipboard")

        # "&Save As..." to a TIFF file, typed into the dialog.
        self.menu("f", "s")
        [dialog] = wait_for(lambda: self.visible("^Save As$"), what="the save dialog")
        saved = self.x.path("out", "crop.tif")
        self.run_ok("xdotool", "windowactivate", "--sync", dialog)
        self.run_ok("xdotool", "type", "--delay", "5", saved)
        self.keys("Return")

        def tiff():
            try:
                return decode(saved, "tifftopnm")
            except (subprocess.CalledProcessError, ValueError, AssertionError, IndexError):
                return None
        self.assertSame(wait_for(tiff, what="the TIFF file"), full.crop(*selection), "TIFF")
        wait_for(lambda: not self.visible("^Save As$"), what="the dialog to close")

        # "Return to &Wizard": the wizard again, the preview gone.
        self.run_ok("xdotool", "windowactivate", "--sync", preview)
        self.menu("f", "w")
        [wizard] = wait_for(lambda: self.visible(WIZARD), what="the wizard again")
        wait_for(lambda: not self.visible(PREVIEW), what="the preview to close")

        # "Capture &Predefined Rectangle" with the default 250 x 200, placed at (300, 20).
        self.run_ok("xdotool", "windowactivate", "--sync", wizard)
        self.keys("alt+p")
        wait_for(lambda: self.visible("^Form1$"), what="the selection overlay")
        still = self.x.screenshot()  # the overlay shows its still: the screen as captured
        self.assertEqual(self.visible(WIZARD), [])
        self.run_ok("xdotool", "mousemove", "--sync", "300", "20", "mousedown", "1",
                    "mouseup", "1")
        [preview] = wait_for(lambda: self.visible(PREVIEW), what="the preview again")
        self.run_ok("xdotool", "windowactivate", "--sync", preview)
        self.menu("e", "i")
        rect = self.clipboard_image(250, 200)
        self.assertSame(rect, still.crop(300, 20, 550, 220), "the predefined rectangle")

        # "&Close": the preview goes and the wizard stays hidden.
        self.menu("f", "c")
        wait_for(lambda: not self.visible(PREVIEW), what="the preview to close")
        self.assertEqual(self.visible(WIZARD), [])
        self.assertIsNone(fk.p.poll(), fk.trace())


if __name__ == "__main__":
    test_main(sys.modules[__name__], __file__)
