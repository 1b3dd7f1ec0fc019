"""The first start of FKeep on a fresh account, on a real X server with openbox and a tray
host (tint2): no profile at all, `FKeep /start` writes the starter profile, the tray icon
turns green, and Ctrl+Shift+F9 writes the screen into the pictures folder; `FKeep --run`
on a fresh account runs a starter action.

    python3 test_first_run.py --bin BUILD/bin [--installed] [tests]

With --installed the program is `fkeep` from the PATH (the installed package); BUILD/bin
still gives the test's own tools.
"""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import Traced, XSession, decode, test_main, wait_for  # noqa: E402

BINDIR = None
INSTALLED = False

GREEN, RED = (0x00, 0xFF, 0x00), (0xFF, 0x00, 0x00)


class FirstRunTest(unittest.TestCase):
    def setUp(self):
        self.x = XSession(BINDIR)
        try:
            self.x.start_tray()
            self.panel = self.x.windows("--class", "tint2")
        except BaseException:
            self.x.close()
            raise

    def tearDown(self):
        self.x.close()

    def fkeep(self):
        if INSTALLED:
            program = shutil.which("fkeep", path=self.x.env["PATH"])
            self.assertEqual(program, "/usr/bin/fkeep")
            return program
        return self.x.tool("FKeep")

    def geometry(self, window):
        text = self.x.run(["xdotool", "getwindowgeometry", "--shell", window]).stdout.decode()
        g = dict(line.split("=") for line in text.split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def tray_colours(self):
        """The colours the tray icon shows now."""
        x, y, w, h = self.geometry(self.x.tray_icon())
        return self.x.screenshot().crop(x, y, x + w, y + h).colours()

    def start(self):
        fk = Traced(self.x, [self.fkeep(), "/start"], "FKeep: ")
        trace = fk.wait_trace("started")
        return fk, trace

    def test_a_fresh_account_starts_green_and_f9_captures_into_pictures(self):
        pictures = self.x.path("home", "Pictures", "Framekeep")
        self.assertFalse(os.path.exists(self.x.path("config", "framekeep")))
        fk, trace = self.start()
        self.assertIn("FKeep: wrote the starter profile, captures go to %s\n" % pictures, trace)
        self.assertIn("FKeep: loaded 4 actions from the registry\n", trace)
        # Green, as the hotkeys run; wait for the host to have drawn it.
        wait_for(lambda: bytes(GREEN) in self.tray_colours(), what="green tray icon")
        self.assertNotIn(bytes(RED), self.tray_colours())
        self.assertEqual(os.listdir(pictures), [])

        self.x.run(["xdotool", "key", "--clearmodifiers", "ctrl+shift+F9"])
        shot = os.path.join(pictures, "Shot0.png")

        def written():
            try:  # complete once an independent decoder reads all of it
                return decode(shot, "pngtopnm") if os.path.exists(shot) else None
            except subprocess.CalledProcessError:
                return None
        image = wait_for(written, what=shot)
        self.assertEqual((image.width, image.height), (self.x.width, self.x.height))
        # What the screen shows, apart from the panel (its clock moves).
        px, py, pw, ph = self.geometry(self.panel[0])
        top, bottom = (py + ph, self.x.height) if py == 0 else (0, py)
        self.assertGreater(bottom - top, self.x.height // 2)
        screen = self.x.screenshot()
        diff, first = image.crop(0, top, self.x.width, bottom).differences(
            screen.crop(0, top, self.x.width, bottom))
        self.assertEqual(diff, 0, first)
        self.assertEqual(os.listdir(pictures), ["Shot0.png"])
        fk.p.terminate()
        self.assertEqual(fk.p.wait(timeout=20), 0)

    def test_run_on_a_fresh_account_runs_a_starter_action(self):
        pictures = self.x.path("home", "Pictures", "Framekeep")
        result = self.x.run([self.fkeep(), "--run", "Full screen", "--no-dialogs"])
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(os.listdir(pictures), ["Shot0.png"])
        image = decode(os.path.join(pictures, "Shot0.png"), "pngtopnm")
        self.assertEqual((image.width, image.height), (self.x.width, self.x.height))
        # The resident program finds the profile --run wrote, and writes none of its own.
        fk, trace = self.start()
        self.assertNotIn("starter profile", trace)
        self.assertIn("FKeep: loaded 4 actions from the registry\n", trace)
        fk.p.terminate()
        self.assertEqual(fk.p.wait(timeout=20), 0)

    def test_a_profile_once_written_is_not_written_again(self):
        fk, _ = self.start()
        fk.p.terminate()
        self.assertEqual(fk.p.wait(timeout=20), 0)
        fk, trace = self.start()
        self.assertNotIn("starter profile", trace)
        self.assertIn("FKeep: loaded 4 actions from the registry\n", trace)
        fk.p.terminate()
        self.assertEqual(fk.p.wait(timeout=20), 0)


if __name__ == "__main__":
    if "--installed" in sys.argv:
        sys.argv.remove("--installed")
        INSTALLED = True
    test_main(sys.modules[__name__], "test_first_run.py")
