"""The resident FKeep on a real X server with a window manager (openbox) and a tray host
(tint2): hotkeys that capture, a second instance, a combination held by another client,
a reload on the configuration-changed signal, and exit releasing every grab; its dialogs as
window managers see them (openbox, and xfwm4 with focus-stealing prevention when installed).

    python3 test_resident.py --bin BUILD/bin [unittest arguments]
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import (RealTimeFifo, XSession, at_once, decode, profile_text,  # noqa: E402
                      selection_owner, wait_for, write_wav)

BINDIR = None

# Virtual-key codes and modifier bits of the profile; X keysyms and masks of the same keys.
VK_F5, VK_F6, VK_K = 0x74, 0x75, 0x4B
ALT, CTRL, SHIFT = 1, 2, 4
XK = {VK_F5: 0xFFC2, VK_F6: 0xFFC3, VK_K: 0x6B}
XMASK = {ALT: 8, CTRL: 4, SHIFT: 1}
XDOTOOL_KEY = {VK_F5: "F5", VK_F6: "F6", VK_K: "k"}
XDOTOOL_MOD = {ALT: "alt", CTRL: "ctrl", SHIFT: "shift"}

PATTERN = (60, 40, 200, 150)


def xmask(mods):
    return sum(x for bit, x in XMASK.items() if mods & bit)


def key_name(mods, vk):
    return "+".join([XDOTOOL_MOD[b] for b in (ALT, CTRL, SHIFT) if mods & b] + [XDOTOOL_KEY[vk]])


class Resident:
    """One FKeep process, its stderr (with FK_TRACE markers) kept in a file."""

    def __init__(self, x, *args):
        self.x = x
        self.err_path = x.path("fkeep-%d.err" % time.monotonic_ns())
        with open(self.err_path, "wb") as err:
            self.p = subprocess.Popen([x.tool("FKeep")] + list(args),
                                      env=dict(x.env, FK_TRACE="1"), stdout=subprocess.DEVNULL,
                                      stderr=err)
        x.processes.append(self.p)

    def trace(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_trace(self, line, count=1):
        wait_for(lambda: self.trace().count("FKeep: " + line + "\n") >= count
                 or self.p.poll() is not None, what="FKeep: " + line)
        self.assert_running()
        return self.trace()

    def assert_running(self):
        assert self.p.poll() is None, "FKeep ended: " + self.trace()

    def stop(self):
        self.p.send_signal(signal.SIGTERM)
        return self.p.wait(timeout=20)

    def ends_promptly_on_sigterm(self):
        """SIGTERM ends it as "Exit" does, at once: the process is gone within half a second
        (raises subprocess.TimeoutExpired otherwise). Returns the exit code."""
        self.p.send_signal(signal.SIGTERM)
        return self.p.wait(timeout=at_once(0.5))


def window_properties(x, wid):
    """The window's EWMH and ICCCM properties as xprop prints them, by name."""
    out = x.run(["xprop", "-id", str(wid), "_NET_WM_WINDOW_TYPE", "WM_TRANSIENT_FOR",
                 "_NET_WM_STATE", "_NET_WM_ALLOWED_ACTIONS"]).stdout.decode()
    props = {}
    for line in out.splitlines():
        name = line.split("(")[0].split(":")[0].strip()
        props[name] = line.split("=", 1)[1].strip() if "=" in line else line
    return props


def spawn_on_bus(x, argv):
    """Runs a desktop program of the session on a private D-Bus session bus (xfwm4 takes its
    settings from xfconfd over it, clipman needs one). The bus ends with the session, and the
    services it started with the bus."""
    bus = x.spawn(["dbus-daemon", "--session", "--nofork", "--print-address"],
                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    address = bus.stdout.readline().decode().strip()
    assert address, "dbus-daemon gave no address"
    # No accessibility bus of its own for each GTK program.
    env = dict(x.env, DBUS_SESSION_BUS_ADDRESS=address, NO_AT_BRIDGE="1")
    p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    x.processes.append(p)
    return p


def find_window(x, title):
    ids = wait_for(lambda: x.windows("--name", "^%s$" % title), what=title)
    return int(ids[0])


class Session(unittest.TestCase):
    """A private X session with openbox, the pattern window and (unless tray is False)
    tint2 as the tray host."""

    tray = True

    def setUp(self):
        self.x = XSession(BINDIR)
        try:
            if self.tray:
                self.x.start_tray()
            self.x.open_pattern(*PATTERN)
        except BaseException:
            self.x.close()
            raise

    def tearDown(self):
        self.x.close()

    def profile(self, actions):
        for a in actions:
            a.setdefault("TargetDir", self.x.path("out", a["Name"]))
            os.makedirs(a["TargetDir"], exist_ok=True)
        self.x.import_profile(profile_text("./", actions))

    def grabber(self, mods, vk, hold=False):
        """Runs key_grabber for the combination: (process, first line it printed)."""
        args = [self.x.tool("key_grabber"), str(xmask(mods)), hex(XK[vk])]
        if hold:
            args.append("--hold")
        p = self.x.spawn(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = p.stdout.readline().decode().strip()
        if not hold:
            p.wait(timeout=20)
        return p, line

    def press(self, mods, vk):
        self.x.run(["xdotool", "key", "--clearmodifiers", key_name(mods, vk)])

    def capture_appears(self, name, count=1):
        folder = self.x.path("out", name)

        def done():
            files = sorted(os.listdir(folder))
            if len(files) < count:
                return None
            try:  # written completely once an independent decoder reads all of it
                return [decode(os.path.join(folder, f), "bmptopnm") for f in files]
            except subprocess.CalledProcessError:
                return None
        return wait_for(done, what="capture in " + name)

    def assert_shows_pattern(self, image):
        # The pattern window is the part of the screen that holds still (tint2 has a clock).
        left, top, width, height = PATTERN
        reference = self.x.screenshot()
        wid_rect = (left, top, left + width, top + height)
        diff, first = image.crop(*wid_rect).differences(reference.crop(*wid_rect))
        self.assertEqual(diff, 0, first)
        self.assertEqual((image.width, image.height), (self.x.width, self.x.height))

    def send_config_changed(self):
        path = self.x.path("runtime", "framekeep", "config-changed.sock")
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        try:
            s.sendto(b"\x01", path)
        finally:
            s.close()


class ResidentTest(Session):
    def test_hotkeys_capture_and_second_instance_leaves_first_alone(self):
        self.profile([{"Name": "Full", "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F5},
                      {"Name": "Other", "Modifiers": ALT | SHIFT, "VirtualKey": VK_K}])
        first = Resident(self.x, "/start")
        first.wait_trace("started")
        self.press(CTRL | SHIFT, VK_F5)
        [image] = self.capture_appears("Full")
        self.assert_shows_pattern(image)
        self.press(ALT | SHIFT, VK_K)
        self.capture_appears("Other")

        code, err, boxes = self.x.fkeep_with_box("/start")
        self.assertEqual(boxes, 1)
        self.assertIn("Framekeep is already running.", err)
        self.assertNotIn("FKeep: started", err)
        self.assertEqual(code, 1)
        # The first one still has its hotkeys.
        first.assert_running()
        self.press(CTRL | SHIFT, VK_F5)
        self.capture_appears("Full", count=2)
        self.assertEqual(first.stop(), 0)

    def test_combination_held_elsewhere_is_listed_and_continue_keeps_the_rest(self):
        self.profile([{"Name": "Full", "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F5},
                      {"Name": "Taken", "Modifiers": ALT | SHIFT, "VirtualKey": VK_K},
                      {"Name": "Last", "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F6}])
        holder, state = self.grabber(ALT | SHIFT, VK_K, hold=True)
        self.assertEqual(state, "grabbed")
        fk = Resident(self.x, "/start")
        dialog = wait_for(lambda: self.x.windows("--name", "^Framekeep Error$"),
                          what="conflict dialog")
        trace = fk.trace()
        self.assertEqual([l for l in trace.splitlines() if l.startswith("FKeep: conflict: ")],
                         ["FKeep: conflict: Taken (Alt+Shift+K)"])
        self.x.run(["xdotool", "windowactivate", "--sync", dialog[0]])
        self.x.run(["xdotool", "key", "--clearmodifiers", "alt+c"])
        fk.wait_trace("started")
        self.press(CTRL | SHIFT, VK_F5)
        self.capture_appears("Full")
        self.press(CTRL | SHIFT, VK_F6)
        self.capture_appears("Last")
        # The held combination still reaches its holder, not FKeep.
        self.press(ALT | SHIFT, VK_K)
        self.assertEqual(holder.stdout.readline().decode().strip(), "pressed")
        self.assertEqual(os.listdir(self.x.path("out", "Taken")), [])
        self.assertEqual(fk.stop(), 0)

    def test_configuration_changed_reloads_and_registers_anew(self):
        self.profile([{"Name": "Before", "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F5}])
        fk = Resident(self.x, "/start")
        fk.wait_trace("started")
        self.profile([{"Name": "After", "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F6}])
        self.send_config_changed()
        fk.wait_trace("started", count=2)
        self.press(CTRL | SHIFT, VK_F6)
        self.capture_appears("After")
        # The old combination is free again: another client can take it.
        _, state = self.grabber(CTRL | SHIFT, VK_F5)
        self.assertEqual(state, "grabbed")
        self.assertEqual(os.listdir(self.x.path("out", "Before")), [])
        self.assertEqual(fk.stop(), 0)

    def test_exit_releases_every_grab(self):
        combos = [(CTRL | SHIFT, VK_F5), (ALT | SHIFT, VK_K), (ALT | CTRL | SHIFT, VK_F6)]
        self.profile([{"Name": "A%d" % i, "Modifiers": m, "VirtualKey": k}
                      for i, (m, k) in enumerate(combos)])
        fk = Resident(self.x, "/start")
        fk.wait_trace("started")
        for m, k in combos:
            self.assertEqual(self.grabber(m, k)[1], "busy")
        self.assertEqual(fk.stop(), 0)
        for m, k in combos:
            self.assertEqual(self.grabber(m, k)[1], "grabbed")
        # Nothing is left behind but the lock file.
        self.assertEqual(os.listdir(self.x.path("runtime", "framekeep")), ["fkeep.lock"])

    def test_exit_from_the_tray_menu(self):
        self.profile([{"Name": "Full", "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F5}])
        fk = Resident(self.x, "/start")
        fk.wait_trace("started")

        icon = self.x.tray_icon()
        geometry = self.x.run(["xdotool", "getwindowgeometry", "--shell", icon]).stdout.decode()
        g = dict(line.split("=") for line in geometry.split())
        cx, cy = int(g["X"]) + int(g["WIDTH"]) // 2, int(g["Y"]) + int(g["HEIGHT"]) // 2
        self.x.run(["xdotool", "mousemove", "--sync", str(cx), str(cy), "click", "3"])
        wait_for(lambda: len(self.x.fkeep_windows()) > 1, what="tray menu")
        # "Exit" is the menu's last item.
        self.x.run(["xdotool", "key", "Up", "Return"])
        self.assertEqual(fk.p.wait(timeout=20), 0)
        self.assertIn("FKeep: stopped", fk.trace())
        self.assertEqual(self.grabber(CTRL | SHIFT, VK_F5)[1], "grabbed")


class DialogTest(Session):
    """The program's boxes and dialogs: dialog windows in front, without a task-bar entry,
    the active window; the tray menu still opens while the save dialog waits."""

    def assert_dialog_in_front(self, wid, fixed_size):
        props = window_properties(self.x, wid)
        self.assertTrue(props["_NET_WM_WINDOW_TYPE"].startswith("_NET_WM_WINDOW_TYPE_DIALOG"),
                        props)
        self.assertIn("window id", props["WM_TRANSIENT_FOR"])
        for state in ("_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE"):
            self.assertIn(state, props["_NET_WM_STATE"])
        if fixed_size:
            self.assertNotIn("MAXIMIZE", props["_NET_WM_ALLOWED_ACTIONS"])
        wait_for(lambda: self.x.active_window() == wid, what="the dialog to be active")

    def test_boxes_and_the_conflict_dialog_are_dialogs_in_front(self):
        self.profile([])
        fk = Resident(self.x, "/start")
        box = find_window(self.x, "Framekeep - Error")
        self.assert_dialog_in_front(box, fixed_size=True)
        self.x.run(["xdotool", "key", "--clearmodifiers", "Return"])
        fk.wait_trace("stopped")
        self.assertEqual(fk.stop(), 0)

        self.profile([{"Name": "One", "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F5},
                      {"Name": "Two", "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F5}])
        fk = Resident(self.x, "/start")
        dialog = find_window(self.x, "Framekeep Error")
        self.assert_dialog_in_front(dialog, fixed_size=True)
        self.x.run(["xdotool", "key", "--clearmodifiers", "alt+c"])
        fk.wait_trace("started")
        self.assertEqual(fk.stop(), 0)

    def test_tray_menu_opens_while_the_save_dialog_waits_and_sigterm_ends_at_once(self):
        self.profile([{"Name": "Ask", "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F5,
                       "QuerryFName": 1}])
        fk = Resident(self.x, "/start")
        fk.wait_trace("started")

        icon = self.x.tray_icon()
        self.press(CTRL | SHIFT, VK_F5)
        dialog = find_window(self.x, "Save As")
        self.assert_dialog_in_front(dialog, fixed_size=False)
        shown = len(self.x.fkeep_windows())
        geometry = self.x.run(["xdotool", "getwindowgeometry", "--shell", icon]).stdout.decode()
        g = dict(line.split("=") for line in geometry.split())
        cx, cy = int(g["X"]) + int(g["WIDTH"]) // 2, int(g["Y"]) + int(g["HEIGHT"]) // 2
        self.x.run(["xdotool", "mousemove", "--sync", str(cx), str(cy), "click", "3"])
        wait_for(lambda: len(self.x.fkeep_windows()) > shown, what="tray menu over the save dialog")
        # "Capture..." (the fifth item) and its action: ignored while the action runs.
        self.x.run(["xdotool", "key", "Down", "Down", "Down", "Down", "Down", "Right"])
        wait_for(lambda: len(self.x.fkeep_windows()) > shown + 1, what="the Capture... submenu")
        self.x.run(["xdotool", "key", "Return"])
        wait_for(lambda: len(self.x.fkeep_windows()) == shown, what="tray menu to close")
        self.assertEqual(os.listdir(self.x.path("out", "Ask")), [])
        # A press during the action is dropped: still the one dialog.
        self.press(CTRL | SHIFT, VK_F5)
        self.assertEqual(len(self.x.windows("--name", "^Save As$")), 1)
        fk.assert_running()
        self.assertEqual(fk.ends_promptly_on_sigterm(), 0)


class ClipboardAtExitTest(Session):
    """A capture on the clipboard outlives the program, whose end does not wait for a
    clipboard manager (Qt's own hand-over waits up to five seconds for one)."""

    def capture_then_sigterm(self):
        self.profile([{"Name": "Clip", "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F5,
                       "SaveTo": 2}])
        fk = Resident(self.x, "/start")
        fk.wait_trace("started")
        self.press(CTRL | SHIFT, VK_F5)
        wait_for(lambda: self.x.run(["xclip", "-selection", "clipboard", "-o", "-t",
                                     "image/png"]).stdout, what="the capture on the clipboard")
        self.assertEqual(fk.ends_promptly_on_sigterm(), 0)
        png = self.x.run(["xclip", "-selection", "clipboard", "-o", "-t", "image/png"]).stdout
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        image = decode_png(self.x, png)
        self.assertEqual((image.width, image.height), (self.x.width, self.x.height))

    def test_without_a_clipboard_manager(self):
        self.capture_then_sigterm()

    @unittest.skipUnless(shutil.which("xfce4-clipman") and shutil.which("dbus-daemon"),
                         "xfce4-clipman is not installed")
    def test_with_a_clipboard_manager(self):
        spawn_on_bus(self.x, ["xfce4-clipman"])
        wait_for(lambda: selection_owner(self.x, "CLIPBOARD_MANAGER"), what="clipman")
        self.capture_then_sigterm()


def decode_png(x, png):
    path = x.path("clipboard-%d.png" % time.monotonic_ns())
    with open(path, "wb") as f:
        f.write(png)
    return decode(path, "pngtopnm")


class LongSoundTest(Session):
    """A capture's sound of ten minutes plays on its own thread: meanwhile the tray menu
    opens, a reload is taken, and SIGTERM ends FKeep at once."""

    def setUp(self):
        super().setUp()
        self.card = RealTimeFifo(self.x.path("home", "card.fifo"), 8000)
        with open(self.x.path("home", ".asoundrc"), "w") as f:
            f.write(self.card.asoundrc())

    def tearDown(self):
        super().tearDown()
        self.card.close()

    def test_tray_menu_reload_and_sigterm_while_a_long_sound_plays(self):
        sound = write_wav(self.x.path("ten-minutes.wav"), 600)
        self.profile([{"Name": "Full", "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F5,
                       "Sound": sound}])
        fk = Resident(self.x, "/start")
        fk.wait_trace("started")
        icon = self.x.tray_icon()
        self.press(CTRL | SHIFT, VK_F5)
        self.capture_appears("Full")
        wait_for(lambda: self.card.received >= 1600, what="the sound to play")

        geometry = self.x.run(["xdotool", "getwindowgeometry", "--shell", icon]).stdout.decode()
        g = dict(line.split("=") for line in geometry.split())
        cx, cy = int(g["X"]) + int(g["WIDTH"]) // 2, int(g["Y"]) + int(g["HEIGHT"]) // 2
        self.x.run(["xdotool", "mousemove", "--sync", str(cx), str(cy), "click", "3"])
        wait_for(lambda: len(self.x.fkeep_windows()) > 1, what="the tray menu")
        self.x.run(["xdotool", "key", "Escape"])
        wait_for(lambda: len(self.x.fkeep_windows()) == 1, what="the tray menu to close")

        self.send_config_changed()
        fk.wait_trace("started", count=2)
        # Still the first sound, far from its end.
        self.assertEqual(self.card.ended, 0)
        self.assertLess(self.card.received, 8000 * 600 // 10)
        self.assertEqual(fk.ends_promptly_on_sigterm(), 0)


class NoTrayTest(Session):
    """A desktop without a notification area."""

    tray = False

    def test_missing_tray_is_said_once_and_hotkeys_work(self):
        self.profile([{"Name": "Full", "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F5}])
        fk = Resident(self.x, "/start")
        fk.wait_trace("started")
        box = wait_for(lambda: self.x.windows("--name", "^Framekeep - Error$"),
                       what="message box")
        self.assertIn("no notification area", fk.trace())
        self.x.run(["xdotool", "windowactivate", "--sync", box[0]])
        self.x.run(["xdotool", "key", "--clearmodifiers", "Return"])
        wait_for(lambda: not self.x.windows("--name", "^Framekeep - Error$"),
                 what="message box to close")
        self.press(CTRL | SHIFT, VK_F5)
        self.capture_appears("Full")
        fk.assert_running()
        self.assertEqual(fk.trace().count("no notification area"), 1)
        self.assertEqual(fk.stop(), 0)

    def test_without_a_tray_the_hotkeys_start_without_start_too(self):
        # Nothing else could start them: there is no menu.
        self.profile([{"Name": "Full", "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F5}])
        fk = Resident(self.x)
        box = find_window(self.x, "Framekeep - Error")
        self.assertIn("FKeep: started", fk.trace())
        self.assertIn("the hotkeys work", fk.trace())
        self.x.run(["xdotool", "windowactivate", "--sync", str(box)])
        self.x.run(["xdotool", "key", "--clearmodifiers", "Return"])
        self.press(CTRL | SHIFT, VK_F5)
        self.capture_appears("Full")
        self.assertEqual(fk.ends_promptly_on_sigterm(), 0)


XFWM4_SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfwm4" version="1.0">
  <property name="general" type="empty">
    <property name="prevent_focus_stealing" type="bool" value="true"/>
  </property>
</channel>
"""


@unittest.skipUnless(shutil.which("xfwm4") and shutil.which("dbus-daemon"),
                     "xfwm4 is not installed")
class FocusStealingPreventionTest(unittest.TestCase):
    """xfwm4 with focus-stealing prevention (its settings come over D-Bus from xfconfd): the
    save dialog a hotkey opens is the active window, although the user had just clicked
    another one."""

    def setUp(self):
        self.x = XSession(BINDIR, wm=False)
        try:
            folder = self.x.path("config", "xfce4", "xfconf", "xfce-perchannel-xml")
            os.makedirs(folder)
            with open(os.path.join(folder, "xfwm4.xml"), "w") as f:
                f.write(XFWM4_SETTINGS)
            spawn_on_bus(self.x, ["xfwm4", "--compositor=off"])
            wait_for(lambda: "window id" in self.x.xprop_root("_NET_SUPPORTING_WM_CHECK"),
                     what="xfwm4")
            self.x.start_tray()
            self.pattern = self.x.open_pattern(*PATTERN)
        except BaseException:
            self.x.close()
            raise

    def tearDown(self):
        self.x.close()

    def test_the_save_dialog_a_hotkey_opens_is_active(self):
        self.x.store_profile([{"Name": "Ask", "Modifiers": CTRL | SHIFT, "VirtualKey": VK_F5,
                               "QuerryFName": 1}])
        fk = Resident(self.x, "/start")
        fk.wait_trace("started")
        # The user's last input before the hotkey: a click on the other window's title.
        left, top, right, _ = self.x.frame_rect(self.pattern)
        self.x.run(["xdotool", "mousemove", "--sync", str((left + right) // 2), str(top + 4),
                    "click", "1"])
        self.x.run(["xdotool", "key", "--clearmodifiers", key_name(CTRL | SHIFT, VK_F5)])
        dialog = find_window(self.x, "Save As")
        wait_for(lambda: self.x.active_window() == dialog, what="the save dialog to be active")
        props = window_properties(self.x, dialog)
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", props["_NET_WM_STATE"])
        self.assertEqual(fk.ends_promptly_on_sigterm(), 0)


if __name__ == "__main__":
    args = sys.argv[1:]
    if "--bin" in args:
        i = args.index("--bin")
        BINDIR = args[i + 1]
        del args[i:i + 2]
    unittest.main(argv=[sys.argv[0]] + args)
