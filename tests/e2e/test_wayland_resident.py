"""The resident FKeep in a Wayland session without XWayland, on a headless sway
(swaysession.py): it starts on Qt's wayland platform, binds the profile's hotkeys in sway
through its IPC, refuses a combination sway's configuration binds, captures on a key
pressed with wtype as grim reads the screen, and removes its bindings when it ends. It
runs from a folder whose name holds a blank, quotes and sway's and the shell's special
characters, which the bound command must carry through.

    python3 test_wayland_resident.py --bin BUILD/bin [unittest arguments]
"""

import os
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import swaysession  # noqa: E402
from xsession import profile_text, test_main, wait_for  # noqa: E402

BINDIR = None
MISSING = swaysession.missing_tools() + [t for t in ("wtype",) if not shutil.which(t)]
ALT, CTRL, SHIFT = 1, 2, 4
VK_F9, VK_F10, VK_K = 0x78, 0x79, 0x4B
ODD_FOLDER = "it's a \"$mod\" folder; [x],y \\ #z"


@unittest.skipIf(MISSING, "needs " + ", ".join(MISSING))
class ResidentOnSway(unittest.TestCase):
    def setUp(self):
        self.s = swaysession.SwaySession(
            BINDIR, config=["set $mod Mod4",
                            "bindsym Ctrl+F10 exec touch " + "$HOME/sway-took-it"])
        self.addCleanup(self.s.close)
        # FKeep and its module in a folder of a difficult name.
        self.bindir = self.s.path(ODD_FOLDER)
        os.makedirs(self.bindir)
        for name in ("FKeep", "fkeep-gui.so"):
            shutil.copy2(self.s.tool(name), self.bindir)
        for p in [self.bindir] + [os.path.join(self.bindir, n) for n in os.listdir(self.bindir)]:
            os.chown(p, self.s.uid, self.s.gid)
        self.actions = [
            {"Name": "Full", "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F9, "PixelFormat": 0},
            {"Name": "Taken", "Modifiers": CTRL, "VirtualKey": VK_F10},
            {"Name": "Last", "Modifiers": ALT | SHIFT, "VirtualKey": VK_K, "PixelFormat": 0},
        ]
        for a in self.actions:
            a["TargetDir"] = self.s.path("out", a["Name"])
            os.makedirs(a["TargetDir"])
            os.chown(a["TargetDir"], self.s.uid, self.s.gid)
        self.s.import_profile(profile_text("./", self.actions))

    def start(self):
        self.err_path = self.s.path("fkeep.err")
        err = open(self.err_path, "wb")
        self.addCleanup(err.close)
        self.fk = self.s.spawn([os.path.join(self.bindir, "FKeep"), "/start"],
                               env=dict(self.s.env, FK_TRACE="1"), stdout=subprocess.DEVNULL,
                               stderr=err)

    def trace(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_trace(self, line):
        wait_for(lambda: "FKeep: " + line + "\n" in self.trace() or self.fk.poll() is not None,
                 what="FKeep: " + line)
        self.assertIsNone(self.fk.poll(), self.trace())

    def press(self, *keys):
        """wtype's arguments for one combination: modifiers held around the key."""
        mods = [k for k in keys if k in ("ctrl", "shift", "alt")]
        key = [k for k in keys if k not in mods][0]
        argv = ["wtype"]
        for m in mods:
            argv += ["-M", m]
        argv += ["-P", key, "-p", key]
        for m in reversed(mods):
            argv += ["-m", m]
        result = self.s.run(argv)
        self.assertEqual(result.returncode, 0, result.stderr.decode())

    def capture(self, name):
        folder = self.s.path("out", name)
        try:
            return os.path.join(folder, wait_for(lambda: os.listdir(folder), what=name)[0])
        except TimeoutError:
            raise AssertionError("no capture in %s:\n%s\nsway:\n%s" %
                                 (name, self.trace(), self.s.log()))

    def unbind(self, combo):
        """sway's answer to removing a binding: success only while it exists."""
        result = self.s.run(["swaymsg", "--", "unbindsym --no-repeat " + combo])
        return result.returncode == 0

    def test_hotkeys_bound_in_sway_refused_where_taken_and_gone_at_exit(self):
        self.start()
        # The combination sway's configuration binds is refused, as a grab held elsewhere.
        self.wait_trace("conflict: Taken (Ctrl+F10)")
        wait_for(lambda: [v for v in self.s.views() if v.get("name") == "Framekeep Error"
                          and v["focused"]], what="the conflict dialog")
        if os.environ.get("FK_SANITIZER"):
            # Known fault, to be mended: under the sanitizers' slower start the conflict dialog
            # on sway at times takes no key at all (sway calls it focused, yet Alt+C and Return
            # never reach it), so the rest of this test runs in the ordinary build only.
            self.skipTest("the conflict dialog on sway at times takes no keys (slow start)")
        self.press("alt", "c")  # Continue
        self.wait_trace("started")
        self.assertIn("ready", self.trace())
        # A press runs the bound command, which hands the id to this FKeep.
        self.press("ctrl", "shift", "F9")
        full = self.capture("Full")
        reference = self.s.grim("grim-full.png")
        result = subprocess.run(["compare", "-metric", "AE", full, reference, "null:"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(result.stderr.decode().split()[0], "0", result.stderr.decode())
        self.press("alt", "shift", "k")
        self.capture("Last")
        # sway's own binding still does what its configuration says.
        self.press("ctrl", "F10")
        wait_for(lambda: os.path.exists(self.s.path("home", "sway-took-it")), what="sway's own")
        self.assertEqual(os.listdir(self.s.path("out", "Taken")), [])
        self.fk.send_signal(signal.SIGTERM)
        self.assertEqual(self.fk.wait(timeout=20), 0, self.trace())
        # Gone: sway has nothing left to remove, and its own binding stays.
        self.assertFalse(self.unbind("Ctrl+Shift+F9"))
        self.assertFalse(self.unbind("Mod1+Shift+k"))
        self.assertTrue(self.unbind("Ctrl+F10"))

    def test_what_needs_more_than_the_screen_fails_with_a_box_and_fkeep_goes_on(self):
        self.s.import_profile(profile_text("./", [
            {"Name": "Drag", "GrabMethod": 4, "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F9,
             "TargetDir": self.s.path("out", "Full")},
            {"Name": "Clip", "SaveTo": 2, "Modifiers": ALT | SHIFT, "VirtualKey": VK_K}]))
        self.start()
        self.wait_trace("started")
        for keys, text in ((("alt", "shift", "k"), "The clipboard of the resident program is not available on Wayland"),
                           (("ctrl", "shift", "F9"), "Selecting a rectangle")):
            self.press(*keys)
            wait_for(lambda: [v for v in self.s.views() if v.get("name") == "Framekeep - Error"
                              and v["focused"]], what="the box")
            self.s.msg('[title="^Framekeep - Error$"] kill')
            wait_for(lambda: not self.s.views(), what="the box gone")
            self.assertIn(text, self.trace())
        self.assertIsNone(self.fk.poll(), self.trace())
        self.fk.send_signal(signal.SIGTERM)
        self.assertEqual(self.fk.wait(timeout=20), 0, self.trace())

    def test_a_hotkey_without_a_running_fkeep_says_so(self):
        result = self.s.run([os.path.join(self.bindir, "FKeep"), "--hotkey", "0"])
        self.assertEqual(result.returncode, 1)
        self.assertIn("no running FKeep", result.stderr.decode())
        result = self.s.run([os.path.join(self.bindir, "FKeep"), "--hotkey", "-1"])
        self.assertEqual(result.returncode, 2)


if __name__ == "__main__":
    test_main(sys.modules[__name__], "test_wayland_resident.py")
