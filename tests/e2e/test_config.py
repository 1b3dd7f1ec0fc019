"""config on a real X server with openbox and the resident FKeep: a hotkey changed in the
editor and applied captures at once and the old one is free again; "&New" then "&Apply"
adds an action that FKeep registers; a second config ends silently while the first stays;
an action without a key is never stored, a damaged stored profile is said and never
written over unasked, and before FKeep ever ran the start-up entry starts the FKeep beside
config.

    python3 test_config.py --bin BUILD/bin [unittest arguments]
"""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_resident  # noqa: E402
from test_resident import ALT, CTRL, SHIFT, VK_F5, VK_F6, VK_K, Resident  # noqa: E402
from xsession import Traced, wait_for  # noqa: E402

WINDOW = "^Framekeep - configuration$"
ERROR_BOX = "^Framekeep - Error$"
QUESTION_BOX = "^Framekeep - Confirm$"
ACTION2 = r"[HKEY_CURRENT_USER\Software\Torvane\FKeep\Action2]"

# The editor's keyboard order from the action list to the key list: New, Delete, the
# name, the directory, Browse, Alt, Ctrl, Shift, then the key.
TABS_TO_KEY_LIST = 9
TABS_TO_CTRL = 7


def drop_action2(hive):
    """The hive without the key of the second action: a gap in the numbering."""
    return re.sub(re.escape(ACTION2) + r"\n(\"[^\n]*\n)*\n", "", hive)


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

    def answer(self, title, key):
        """Waits for config's box or question titled `title`, presses `key` in it and waits
        until it has gone."""
        [wid] = wait_for(lambda: self.x.windows("--onlyvisible", "--name", title), what=title)
        self.x.run(["xdotool", "windowactivate", "--sync", wid])
        wait_for(lambda: self.x.active_window() == int(wid), what=title + " active")
        self.keys(key)
        wait_for(lambda: not self.x.windows("--onlyvisible", "--name", title),
                 what=title + " closed")


class ConfigTest(test_resident.Session):
    def stored_actions(self):
        out = self.x.fkeep("--list").stdout.decode()
        return [line.split("\t") for line in out.splitlines()]

    THREE = [{"Name": "One", "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F5},
             {"Name": "Two", "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F6},
             {"Name": "Three", "Modifiers": ALT | SHIFT, "VirtualKey": VK_K}]

    def hive_path(self):
        return self.x.path("config", "framekeep", "registry.reg")

    def stored(self):
        """The stored profile: the hive's bytes, and what `fkprofile export` says of it."""
        with open(self.hive_path(), "rb") as f:
            hive = f.read()
        exported = self.x.path("export.fkp")
        if os.path.exists(exported):
            os.remove(exported)
        result = self.x.run([self.x.tool("fkprofile"), "export", exported])
        text = b""
        if result.returncode == 0:
            with open(exported, "rb") as f:
                text = f.read()
        return hive, result.returncode, text

    def damage(self, edit):
        with open(self.hive_path(), encoding="utf-8", newline="") as f:
            text = f.read()
        damaged = edit(text)
        self.assertNotEqual(damaged, text)
        with open(self.hive_path(), "w", encoding="utf-8", newline="") as f:
            f.write(damaged)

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

    def test_new_action_without_a_key_is_refused_and_nothing_stored(self):
        self.profile([dict(a) for a in self.THREE])
        before = self.stored()
        config = Config(self.x)
        wid = config.window()
        config.focus_action_list(wid)
        config.keys("alt+n")
        config.keys("alt+a")
        config.wait_trace("refused: action 4 has no key")
        config.answer(ERROR_BOX, "Return")
        self.assertEqual(self.stored(), before)
        self.assertNotIn("config: applied", config.trace())
        config.window()
        config.keys("alt+c")
        self.assertEqual(config.p.wait(timeout=20), 0)
        self.assertEqual(self.stored(), before)
        # The next start reads the whole profile: OK writes the three actions back.
        config = Config(self.x)
        config.window()
        config.keys("alt+o")
        self.assertEqual(config.p.wait(timeout=20), 0)
        self.assertIn("config: applied 3 actions", config.trace())
        self.assertNotIn("stored profile unread", config.trace())
        self.assertEqual([a[1] for a in self.stored_actions()], ["One", "Two", "Three"])

    def test_damaged_profile_is_said_and_never_emptied(self):
        keyless = [dict(a) for a in self.THREE]
        keyless[1]["VirtualKey"] = 0
        # What is damaged, and the first action OK refuses for want of a key: the one stored
        # without, else the new one after those that could be read.
        damages = [
            ("action without a key", keyless, None, 2),
            ("gap in the action keys", self.THREE, drop_action2, 3),
            ("Count beyond the actions", self.THREE,
             lambda t: t.replace('"Count"=dword:00000003', '"Count"=dword:00000005'), 4),
            ("Count as text", self.THREE,
             lambda t: t.replace('"Count"=dword:00000003', '"Count"="3"'), 4),
        ]
        for what, actions, edit, refused in damages:
            with self.subTest(what):
                self.profile([dict(a) for a in actions])
                if edit:
                    self.damage(edit)
                before = self.stored()
                config = Config(self.x)
                config.wait_trace("stored profile unread")
                config.answer(ERROR_BOX, "Return")
                wid = config.window()
                config.focus_action_list(wid)
                config.keys("alt+n")
                try:
                    config.keys("alt+o")
                    config.wait_trace("refused: action %d has no key" % refused)
                    config.answer(ERROR_BOX, "Return")
                    self.assertIsNone(config.p.poll())
                    self.assertEqual(self.stored(), before)
                    config.window()
                    config.keys("alt+c")
                    self.assertEqual(config.p.wait(timeout=20), 0)
                finally:
                    if config.p.poll() is None:
                        config.p.terminate()
                        config.p.wait(timeout=20)
                self.assertEqual(self.stored(), before)

    def test_damaged_profile_is_written_over_only_after_yes(self):
        self.profile([dict(a) for a in self.THREE])
        self.damage(drop_action2)
        before = self.stored()
        config = Config(self.x)
        config.answer(ERROR_BOX, "Return")
        wid = config.window()
        config.focus_action_list(wid)
        config.keys("alt+n")
        config.keys(*(["Tab"] * TABS_TO_CTRL), "space", "Tab", "space", "Tab", "shift+k")
        config.keys("alt+o")
        # No is the default.
        config.answer(QUESTION_BOX, "Return")
        config.wait_trace("not written over the unread profile")
        self.assertEqual(self.stored(), before)
        self.assertIsNone(config.p.poll())
        config.window()
        config.keys("alt+o")
        config.answer(QUESTION_BOX, "alt+y")
        self.assertEqual(config.p.wait(timeout=20), 0)
        self.assertIn("config: applied 3 actions", config.trace())
        self.assertEqual([a[1:3] for a in self.stored_actions()],
                         [["One", "Ctrl+Shift+F5"], ["Three", "Alt+Shift+K"],
                          ["New Action", "Ctrl+Shift+K"]])

    def test_startup_entry_before_fkeep_ever_ran_starts_the_fkeep_beside(self):
        self.profile([{"Name": "Full", "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F5}])
        with open(self.hive_path(), encoding="utf-8") as f:
            self.assertNotIn('"Home"="/', f.read())  # FKeep never ran
        entry = self.x.path("config", "autostart", "Framekeep.desktop")
        self.assertFalse(os.path.exists(entry))
        config = Config(self.x)
        wid = config.window()
        config.focus_action_list(wid)
        # Back to the page tabs, to "General", then to its second box.
        config.keys("shift+Tab", "Left", "Tab", "Tab", "space")
        config.keys("alt+o")
        self.assertEqual(config.p.wait(timeout=20), 0)
        self.assertIn("config: applied 1 actions", config.trace())
        self.assertNotIn("start-up entry not written", config.trace())
        program = os.path.realpath(self.x.tool("FKeep"))
        with open(entry, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertIn("X-Framekeep-Command=%s /start" % program, lines)
        with open(self.hive_path(), encoding="utf-8") as f:
            self.assertIn('"Home"="%s"' % os.path.dirname(program), f.read().splitlines())
        # What logon runs: that FKeep, with its hotkeys.
        [exec_line] = [line for line in lines if line.startswith("Exec=")]
        self.assertEqual(exec_line.split()[-1], "/start")
        self.assertTrue(os.access(program, os.X_OK))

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
