"""The clipboard action of FKeep --run under the Wayland backend, on a headless sway
(swaysession.py): the image is read back by another client (wl-paste) and compared pixel
for pixel with grim's shot of the same screen; the detached keeper serves pastes until
another client takes the clipboard (wl-copy) or the compositor goes.

    python3 test_wayland_clipboard.py --bin BUILD/bin [unittest arguments]
"""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import swaysession  # noqa: E402
from test_wayland_run import differing_pixels, image_size  # noqa: E402
from xsession import profile_text, test_main, wait_for  # noqa: E402

BINDIR = None
MISSING = swaysession.missing_tools() + [t for t in ("wl-paste", "wl-copy") if not shutil.which(t)]
WINDOW = (100, 80, 200, 150)


def keepers(s):
    """The pids of the session's clipboard keepers (FKeep --serve-clipboard wayland), live
    ones."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
            with open("/proc/%s/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            if (argv[1:3] == [b"--serve-clipboard", b"wayland"] and state != "Z" and
                    os.readlink("/proc/%s/exe" % pid) == s.tool("FKeep")):
                found.append(int(pid))
        except OSError:
            pass
    return found


def gone(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def start_session(test):
    s = swaysession.SwaySession(BINDIR)
    try:
        actions = [{"Name": "clip", "SaveTo": 2},
                   {"Name": "clip-window", "SaveTo": 2, "GrabMethod": 2}]
        s.import_profile(profile_text("./", actions))
        s.open_pattern("fk-pattern", floating=WINDOW)
    except BaseException:
        s.close()
        raise
    test.addCleanup(s.close)
    return s


@unittest.skipIf(MISSING, "needs " + ", ".join(MISSING))
class ClipboardOnSway(unittest.TestCase):
    def paste(self, s, mime, name):
        out = s.path("out", name)
        with open(out, "wb") as f:
            result = s.run(["wl-paste", "--no-newline", "-t", mime], stdout=f)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        return out

    def test_the_image_pastes_as_grim_reads_the_screen_until_another_takes_it(self):
        s = start_session(self)
        result = s.fkeep("--run", "clip", "--no-dialogs")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        [keeper] = keepers(s)
        offered = s.run(["wl-paste", "--list-types"]).stdout.decode().split()
        self.assertEqual(offered, ["image/png", "image/bmp"])
        reference = s.grim("grim.png")
        for mime, name in (("image/png", "paste.png"), ("image/bmp", "paste.bmp")):
            with self.subTest(mime):
                pasted = self.paste(s, mime, name)
                self.assertEqual(image_size(pasted), (640, 480))
                self.assertEqual(differing_pixels(pasted, reference), 0, mime)
        # A reader that takes nothing (its output blocked) holds up no other paste.
        stalled = s.spawn(["wl-paste", "-t", "image/bmp"], stdout=subprocess.PIPE)
        again = self.paste(s, "image/png", "again.png")
        self.assertEqual(differing_pixels(again, reference), 0)
        self.assertIsNone(stalled.poll())
        # Another client takes the clipboard: the keeper ends.
        s.spawn(["wl-copy", "--foreground", "text of another"])
        wait_for(lambda: gone(keeper), what="the keeper's end")
        self.assertEqual(s.run(["wl-paste", "--no-newline"]).stdout, b"text of another")

    def test_a_window_capture_pastes_and_a_newer_one_replaces_the_older(self):
        s = start_session(self)
        self.assertEqual(s.fkeep("--run", "clip", "--no-dialogs").returncode, 0)
        [first] = keepers(s)
        result = s.fkeep("--run", "clip-window", "--no-dialogs")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        wait_for(lambda: gone(first), what="the older keeper's end")
        v = [v for v in s.views() if v["app_id"] == "fk-pattern"][0]
        r, w = v["rect"], v["window_rect"]
        client = (r["x"] + w["x"], r["y"] + w["y"], w["width"], w["height"])
        reference = s.grim("grim-window.png", "-g", "%d,%d %dx%d" % client)
        pasted = self.paste(s, "image/png", "window.png")
        self.assertEqual(image_size(pasted), client[2:])
        self.assertEqual(differing_pixels(pasted, reference), 0)

    def test_the_keeper_ends_with_the_compositor_and_refuses_a_broken_hand_over(self):
        s = start_session(self)
        # What a --run killed mid-write leaves: no keeper stays, the reason goes back.
        with open(s.path("out", "broken"), "wb+") as f:
            f.write(b"FKCLIP 1\nimage/png 100\nshort")
            f.seek(0)
            broken = s.run([s.tool("FKeep"), "--serve-clipboard", "wayland"], stdin=f)
        self.assertEqual(broken.returncode, 1)
        self.assertTrue(broken.stdout.startswith(b"E"), broken.stdout)
        self.assertEqual(keepers(s), [])
        self.assertEqual(s.fkeep("--run", "clip", "--no-dialogs").returncode, 0)
        [keeper] = keepers(s)
        s.sway.terminate()
        s.sway.wait()
        wait_for(lambda: gone(keeper), what="the keeper's end")


if __name__ == "__main__":
    test_main(sys.modules[__name__], "test_wayland_clipboard.py")
