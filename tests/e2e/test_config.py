"""config on a real X server with openbox and the resident FKeep: a hotkey changed in the
editor and applied captures at once and the old one is free again; "&New" then "&Apply"
adds an action that FKeep registers; a second config ends silently while the first stays.

    python3 test_config.py --bin BUILD/bin [unittest arguments]
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_resident  # noqa: E402
from test_resident import ALT, CTRL, SHIFT, VK_F5, VK_F6, VK_K, Resident  # noqa: E402
from xsession import Traced, wait_for  # noqa: E402

WINDOW = "^Framekeep - configuration$"
# The editor's keyboard order from the action list to the key list: New, Delete, the
# name, the directory, Browse, Alt, Ctrl, Shift, then the key.
TABS_TO_KEY_LIST = 9
TABS_TO_CTRL = 7


class Config(Traced):
    """One config process, with its trace markers."""

    def __init__(self, x):
        super().__init__(x, [x.tool("config")], "config: ")
        self.x = x

    def window(self):
        self.wait_trace("shown")
        [wid] = wait_for(lambda: self.x.windows("--onlyvisible", "--name", WINDOW),
                         what="config window")
        self.x.run(["xdotool", "windowactivate", "--sync", wid])
        wait_for(lambda: self.x.active_window() == int(wid), what="config window active")
        return int(wid)

    def focus_action_list(self, wid):
        """Clicks into the action list: the window's first page, below the tabs, left."""
        left, top, right, bottom = self.x.client_rect(wid)
        sx, sy = (right - left) / 425.0, (bottom - top) / 453.0
        # The list spans 8..329 across and about 44..125 down the window (below the tabs).
        self.x.run(["xdotool", "mousemove", "--sync", str(int(left + 170 * sx)),
                    str(int(top + 95 * sy)), "click", "1"])

    def keys(self, *keys):
        self.x.run(["xdotool", "key", "--clearmodifiers", "--delay", "30"] + list(keys))


class ConfigTest(test_resident.Session):
    def stored_actions(self):
        out = self.x.fkeep("--list").stdout.decode()
        return [line.split("\t") for line in out.splitlines()]

    def test_changed_hotkey_applies_at_once_and_frees_the_old_one(self):
        self.profile([{"Name": "Full", "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F5}])
        fk = Resident(self.x, "/start")
        fk.wait_trace("started")
        config = Config(self.x)
        wid = config.window()
        config.focus_action_list(wid)
        config.keys(*(["Tab"] * TABS_TO_KEY_LIST))
        config.keys("Down")  # F5 -> F6
        config.keys("alt+a")
        config.wait_trace("applied 1 actions")
        fk.wait_trace("started", count=2)
        self.assertEqual(self.stored_actions()[0][:3], ["1", "Full", "Ctrl+Shift+F6"])

        self.press(CTRL | SHIFT, VK_F6)
        [image] = self.capture_appears("Full")
        self.assert_shows_pattern(image)
        # The old combination is no longer FKeep's: another client can take it.
        _, state = self.grabber(CTRL | SHIFT, VK_F5)
        self.assertEqual(state, "grabbed")
        self.assertEqual(len(os.listdir(self.x.path("out", "Full"))), 1)
        config.p.terminate()
        self.assertEqual(fk.stop(), 0)

    def test_new_and_apply_add_an_action_that_fkeep_registers(self):
        self.profile([{"Name": "Full", "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F5}])
        fk = Resident(self.x, "/start")
        fk.wait_trace("started")
        self.assertEqual(self.grabber(CTRL | SHIFT, VK_K)[1], "grabbed")
        config = Config(self.x)
        wid = config.window()
        config.focus_action_list(wid)
        config.keys("alt+n")
        config.keys(*(["Tab"] * TABS_TO_CTRL), "space", "Tab", "space", "Tab", "shift+k")
        config.keys("alt+a")
        config.wait_trace("applied 2 actions")
        fk.wait_trace("started", count=2)
        self.assertIn("FKeep: loaded 2 actions from the registry", fk.trace())
        actions = self.stored_actions()
        self.assertEqual([a[:3] for a in actions],
                         [["1", "Full", "Ctrl+Shift+F5"], ["2", "New Action", "Ctrl+Shift+K"]])
        self.assertEqual(self.grabber(CTRL | SHIFT, VK_K)[1], "busy")
        self.assertEqual(self.grabber(CTRL | SHIFT, VK_F5)[1], "busy")
        # OK ends the program.
        config.keys("alt+o")
        self.assertEqual(config.p.wait(timeout=20), 0)
        self.assertEqual(fk.stop(), 0)

    def test_second_config_ends_silently_and_the_first_stays(self):
        self.profile([{"Name": "Full", "Modifiers": ALT | SHIFT, "VirtualKey": VK_K}])
        first = Config(self.x)
        first.window()
        second = self.x.run([self.x.tool("config")], timeout=20)
        self.assertEqual(second.returncode, 0)
        self.assertEqual(second.stderr, b"")
        self.assertIsNone(first.p.poll())
        self.assertEqual(len(self.x.windows("--onlyvisible", "--name", WINDOW)), 1)
        first.keys("alt+c")
        self.assertEqual(first.p.wait(timeout=20), 0)
        # With the first gone, a new one starts.
        third = Config(self.x)
        third.window()
        third.p.terminate()


if __name__ == "__main__":
    args = sys.argv[1:]
    if "--bin" in args:
        i = args.index("--bin")
        test_resident.BINDIR = args[i + 1]
        del args[i:i + 2]
    unittest.main(argv=[sys.argv[0]] + args)
