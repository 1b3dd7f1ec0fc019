"""FKeep --run and --list on a real X server (Xvfb + openbox).

Every capture is decoded by independent decoders and compared with what xwd reads from the
screen at the same moment.

    python3 test_capture_run.py --bin BUILD/bin [unittest arguments, e.g. Screen24]
"""

import glob
import os
import resource
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import (RealTimeFifo, RootWatch, XSession, at_once, bmp_bit_count,  # noqa: E402
                      decode, preloaded, profile_text, wait_for, write_wav)

BINDIR = None

PATTERN = (60, 40, 200, 150)  # where the pattern window asks to be, and its size


class Session(unittest.TestCase):
    """One X server for all tests of a class; each test has its own output folder."""

    depth = 24
    actions = []

    @classmethod
    def setUpClass(cls):
        cls.x = XSession(BINDIR, depth=cls.depth)
        try:
            cls.window = cls.x.open_pattern(*PATTERN)
            # A folder below a plain file cannot be made, not even by root.
            with open(cls.x.path("plainfile"), "w") as f:
                f.write("not a folder")
            actions = []
            for fields in cls.actions:
                fields = dict(fields)
                fields.setdefault("TargetDir", cls.x.path("out", fields["Name"]))
                for key in ("TargetDir", "Sound"):
                    if key in fields:
                        fields[key] = fields[key].replace("{root}", cls.x.root)
                actions.append(fields)
            cls.x.import_profile(profile_text(cls.x.path("out"), actions))
        except BaseException:
            cls.x.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def out(self, name):
        folder = self.x.path("out", name)
        os.makedirs(folder, exist_ok=True)
        return folder

    def files(self, name):
        return sorted(os.listdir(self.out(name)))

    def run_ok(self, name):
        """Runs the action, expects success; returns the one file it wrote."""
        folder = self.out(name)
        before = set(os.listdir(folder))
        result = self.x.fkeep("--run", name)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        added = sorted(set(os.listdir(folder)) - before)
        self.assertEqual(len(added), 1, added)
        return os.path.join(folder, added[0])

    def reference(self):
        return self.x.settled_screenshot(self.window)

    def assertSame(self, image, reference, tolerance=0, what=""):
        count, first = image.differences(reference, tolerance)
        self.assertEqual(count, 0, "%s: %s pixels differ, first %s" % (what, count, first))


class Screen24(Session):
    depth = 24
    actions = [
        {"Name": "full-bmp"},
        {"Name": "frame-bmp", "GrabMethod": 1},
        {"Name": "client-bmp", "GrabMethod": 2},
        {"Name": "numbered"},
        {"Name": "full-tif", "Extension": ".tif"},
        {"Name": "full-tga", "Extension": ".tga"},
        {"Name": "full-tga8", "Extension": ".tga", "PixelFormat": 3},
        {"Name": "full-pcx8", "Extension": ".pcx", "PixelFormat": 3},
        {"Name": "full-bmp8", "PixelFormat": 3},
        {"Name": "full-jpg", "Extension": ".jpg", "Quality": 95},
        {"Name": "full-default", "PixelFormat": 0, "Prevent15bit": 1, "Prevent16bit": 1},
        {"Name": "full-prevent32", "PixelFormat": 0, "Prevent32bit": 1},
        {"Name": "clip-frame", "SaveTo": 2, "GrabMethod": 1},
        {"Name": "unwritable", "TargetDir": "{root}/plainfile/sub"},
        {"Name": "missing", "TargetDir": "{root}/missing/folder"},
        {"Name": "no-extension", "Extension": ""},
        {"Name": "gif", "Extension": ".gif"},
        {"Name": "full-png", "Extension": ".png"},
        {"Name": "full-png-device", "Extension": ".png", "PixelFormat": 0},
        {"Name": "full-png8", "Extension": ".png", "PixelFormat": 3},
        {"Name": "parallel"},
        {"Name": "planted"},
        {"Name": "full-disk"},
        {"Name": "asks", "QuerryFName": 1},
        {"Name": "control", "SaveTo": 0, "GrabMethod": 255, "Quit": 1},
        {"Name": "killed-screen-bmp", "PixelFormat": 0},
        {"Name": "killed-bmp24"},
        {"Name": "clip-full", "SaveTo": 2},
        {"Name": "with-long-sound", "Sound": "{root}/ten-minutes.wav"},
        # Last: test_list_and_options reads it from the list's end.
        {"Name": "Alt Ctrl F3", "Modifiers": 3, "VirtualKey": 0x72, "GrabMethod": 2,
         "SaveTo": 2},
    ]

    def test_full_screen(self):
        reference = self.reference()
        path = self.run_ok("full-bmp")
        self.assertEqual(os.path.basename(path), "Shot0.bmp")
        self.assertEqual(bmp_bit_count(path), 24)
        for tool in ("convert", "bmptopnm"):
            self.assertSame(decode(path, tool), reference, what=tool)

    def test_window_with_frame_and_client_area(self):
        frame = self.x.frame_rect(self.window)
        client = self.x.client_rect(self.window)
        self.assertNotEqual(frame, client, "the window manager put no frame around it")
        self.assertEqual(client[2] - client[0], PATTERN[2])
        reference = self.reference()
        for name, rect in (("frame-bmp", frame), ("client-bmp", client)):
            path = self.run_ok(name)
            self.assertSame(decode(path, "bmptopnm"), reference.crop(*rect), what=name)

    def test_automatic_names_fill_gaps(self):
        names = [os.path.basename(self.run_ok("numbered")) for _ in range(3)]
        self.assertEqual(names, ["Shot0.bmp", "Shot1.bmp", "Shot2.bmp"])
        os.unlink(os.path.join(self.out("numbered"), "Shot1.bmp"))
        self.assertEqual(os.path.basename(self.run_ok("numbered")), "Shot1.bmp")

    def test_every_format(self):
        reference = self.reference()
        exact = (("full-tif", ("tifftopnm", "convert")), ("full-tga", ("tgatoppm", "convert")))
        for name, tools in exact:
            path = self.run_ok(name)
            for tool in tools:
                self.assertSame(decode(path, tool), reference, what=name + " " + tool)

        jpeg = decode(self.run_ok("full-jpg"), "djpeg")
        self.assertGreaterEqual(jpeg.psnr(reference), 30.0)

        # 8 bits: the halftone palette. Three writers, three decoders, one picture (PCX
        # and TGA colour maps hold 6 bits per component).
        bmp8 = self.run_ok("full-bmp8")
        self.assertEqual(bmp_bit_count(bmp8), 8)
        eight = decode(bmp8, "bmptopnm")
        self.assertGreaterEqual(eight.psnr(reference), 20.0)
        self.assertSame(decode(self.run_ok("full-pcx8"), "pcxtoppm"), eight, tolerance=4, what="pcx")
        self.assertSame(decode(self.run_ok("full-tga8"), "convert"), eight, tolerance=4, what="tga 8")

    def test_png(self):
        """PNG files hold exactly what is on the screen, from 24 bits, from the screen's own
        32-bit pixels and, as a palette image, from 8 bits; libpng's readers agree."""
        reference = self.reference()
        for name in ("full-png", "full-png-device"):
            path = self.run_ok(name)
            self.assertEqual(os.path.basename(path), "Shot0.png")
            self.assertEqual(png_chunks(path)[0][1][8:10], b"\x08\x02", name)  # 8-bit RGB
            self.assertEqual(self.x.run(["pngcheck", "-q", path]).returncode, 0, name)
            for tool in ("pngtopnm", "convert"):
                self.assertSame(decode(path, tool), reference, what=name + " " + tool)
        png8 = self.run_ok("full-png8")
        self.assertEqual(png_chunks(png8)[0][1][8:10], b"\x08\x03")  # 8-bit palette
        self.assertEqual(self.x.run(["pngcheck", "-q", png8]).returncode, 0)
        self.assertSame(decode(png8, "pngtopnm"), decode(self.run_ok("full-bmp8"), "bmptopnm"),
                        what="png 8")

    def test_screen_depth_flags(self):
        reference = self.reference()
        # A 24-bit screen keeps 32-bit pixels: only Prevent32bit converts to 24 bits.
        for name, bits in (("full-default", 32), ("full-prevent32", 24)):
            path = self.run_ok(name)
            self.assertEqual(bmp_bit_count(path), bits, name)
            self.assertSame(decode(path, "convert"), reference, what=name)

    def test_clipboard_outlives_the_run(self):
        reference = self.reference().crop(*self.x.frame_rect(self.window))
        result = self.x.fkeep("--run", "clip-frame")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(self.files("clip-frame"), [])
        png = self.x.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"])
        self.assertEqual(png.returncode, 0, png.stderr.decode())
        path = self.x.path("clip.png")
        with open(path, "wb") as f:
            f.write(png.stdout)
        self.assertSame(decode(path, "pngtopnm"), reference, what="clipboard")
        # Our writer's file: nothing but the image's chunks, zlib at its fastest level.
        chunks = png_chunks(path)
        self.assertEqual([c[0] for c in chunks if c[0] != b"IDAT"], [b"IHDR", b"IEND"])
        self.assertEqual([c[1][:2] for c in chunks if c[0] == b"IDAT"][0], b"\x78\x01")
        # Taking the clipboard over ends the server that kept the image.
        self.x.run(["xclip", "-selection", "clipboard"], input=b"text",
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(self._no_server_for_display, what="clipboard server to end")

    def _no_server_for_display(self):
        # Other sessions may run their own servers; only ours must be gone.
        for pid in subprocess.run(["pgrep", "-f", "serve-clipboard"],
                                  stdout=subprocess.PIPE).stdout.split():
            try:
                with open("/proc/%d/environ" % int(pid), "rb") as f:
                    if ("DISPLAY=%s" % self.x.display).encode() in f.read().split(b"\0"):
                        return False
            except OSError:
                pass
        return True

    # stderr gets the box's text and, after it, the file and the reason.
    KNOWN = ": no image format for this extension (known: .bmp .jpg .pcx .tga .tif .png)"

    def test_unwritable_folder_reports_failed_save(self):
        code, err, boxes = self.x.fkeep_with_box("--run", "unwritable")
        self.assertEqual(code, 1)
        self.assertEqual(err, "Failed to save image. %s: Not a directory\n" %
                         self.x.path("plainfile", "sub", "Shot0.bmp"))
        self.assertEqual(boxes, 1)

    def test_empty_extension_reports_no_format(self):
        code, err, boxes = self.x.fkeep_with_box("--run", "no-extension")
        self.assertEqual(code, 1)
        self.assertEqual(err, "Image format not specified. %s%s\n" %
                         (os.path.join(self.out("no-extension"), "Shot0"), self.KNOWN))
        self.assertEqual(boxes, 1)
        self.assertEqual(self.files("no-extension"), [])

    def test_no_dialogs_tells_stderr_only(self):
        """Returns without anyone clicking, with the path and the reason on stderr, and
        never makes a window (Qt's GUI is not even started)."""
        cases = [
            ("missing", "Failed to save image. %s: No such file or directory" %
             self.x.path("missing", "folder", "Shot0.bmp")),
            ("gif", "Image format not specified. %s%s" %
             (os.path.join(self.out("gif"), "Shot0.gif"), self.KNOWN)),
            ("asks", "FKeep: the action asks for a file name, and --no-dialogs shows no dialog"),
        ]
        for name, line in cases:
            for args in (["--no-dialogs", "--run", name], ["--run", name, "--no-dialogs"]):
                with self.subTest(args=args):
                    watch = RootWatch(self.x)
                    result = self.x.fkeep(*args)
                    self.assertEqual((result.returncode, result.stderr.decode()),
                                     (1, line + "\n"))
                    self.assertEqual(watch.windows_shown(), [])
        self.assertEqual(self.files("gif"), [])
        self.assertFalse(os.path.exists(self.x.path("missing")))

    def test_full_disk_leaves_no_file(self):
        """A write that fails half-way (a file-size limit, as a full disk) removes the new
        file again."""
        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # stays ignored across exec
        self.out("full-disk")
        result = self.x.run([self.x.tool("FKeep"), "--run", "full-disk", "--no-dialogs"],
                            preexec_fn=limited)
        self.assertEqual((result.returncode, result.stderr.decode()),
                         (1, "Failed to save image. %s: File too large\n" %
                          os.path.join(self.out("full-disk"), "Shot0.bmp")))
        self.assertEqual(self.files("full-disk"), [])

    def test_killed_run_leaves_no_file(self):
        """SIGTERM or SIGINT while a capture is being written (hold_write.so holds the run
        after its first write into the folder) ends the run and leaves nothing, neither
        under a capture's name nor beside it: the file has no name until it is complete
        (O_TMPFILE), or, where the file system has no such files, it is a temporary that
        the signal removes. Both ways of writing a BMP: straight from the screen's rows
        (the screen's own depth) and from a converted bitmap."""
        def default_signals():
            for sig in (signal.SIGTERM, signal.SIGINT):
                signal.signal(sig, signal.SIG_DFL)
        for action in ("killed-screen-bmp", "killed-bmp24"):
            for unnamed in (True, False):
                for sig in (signal.SIGTERM, signal.SIGINT):
                    with self.subTest(action=action, unnamed=unnamed, signal=sig.name):
                        folder = self.out(action)
                        ready = self.x.path("held-%d" % time.monotonic_ns())
                        env = dict(preloaded(self.x.env, self.x.tool("hold_write.so")),
                                   FK_HOLD_DIR=os.path.realpath(folder), FK_HOLD_READY=ready)
                        if not unnamed:
                            env["FK_HOLD_NO_TMPFILE"] = "1"
                        p = subprocess.Popen([self.x.tool("FKeep"), "--run", action,
                                              "--no-dialogs"], env=env,
                                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                             preexec_fn=default_signals)
                        self.x.processes.append(p)
                        wait_for(lambda: os.path.exists(ready) or p.poll() is not None,
                                 what="the capture's write to be under way")
                        if p.poll() is not None:
                            self.fail("ended before it was held: " + p.stderr.read().decode())
                        held = self.files(action)
                        if unnamed:
                            self.assertEqual(held, [])
                        else:
                            self.assertEqual(len(held), 1, held)
                            self.assertTrue(held[0].startswith("Shot0.bmp.tmp"), held)
                        p.send_signal(sig)
                        self.assertEqual(p.wait(timeout=20), -sig)
                        self.assertEqual(self.files(action), [])

    def test_parallel_clipboard_runs_leave_no_keeper_once_the_clipboard_is_taken(self):
        """Rounds of clipboard runs side by side, another program taking the clipboard in
        the middle of each: every run delivers, and once the clipboard has been taken for
        the last time no keeper is left, however their hand-overs fell."""
        rounds, each = 5, 8
        for r in range(rounds):
            def run():
                return self.x.spawn([self.x.tool("FKeep"), "--run", "clip-full",
                                     "--no-dialogs"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE)
            runs = [run() for _ in range(each // 2)]
            self.x.run(["xclip", "-selection", "clipboard"], input=b"round %d" % r,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            runs += [run() for _ in range(each - each // 2)]
            for p in runs:
                _, err = p.communicate(timeout=120)
                self.assertEqual(p.returncode, 0, err.decode())
        self.x.run(["xclip", "-selection", "clipboard"], input=b"taken",
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(self._no_server_for_display, what="every clipboard keeper to end")
        text = self.x.run(["xclip", "-selection", "clipboard", "-o"]).stdout
        self.assertEqual(text, b"taken")

    def test_run_waits_for_its_sound_and_ends_at_once_on_sigterm(self):
        """A one-shot command ends once its sound has been heard: with a ten-minute sound on
        a device that plays in real time it is still running after its capture, and SIGTERM
        ends it at once, the capture whole."""
        card = RealTimeFifo(self.x.path("home", "card.fifo"), 8000)
        asoundrc = self.x.path("home", ".asoundrc")
        try:
            with open(asoundrc, "w") as f:
                f.write(card.asoundrc())
            write_wav(self.x.path("ten-minutes.wav"), 600)
            self.out("with-long-sound")
            reference = self.reference()
            p = self.x.spawn([self.x.tool("FKeep"), "--run", "with-long-sound", "--no-dialogs"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for(lambda: card.received >= 1600 or p.poll() is not None,
                     what="the sound to play")
            self.assertIsNone(p.poll())
            self.assertEqual(self.files("with-long-sound"), ["Shot0.bmp"])
            p.send_signal(signal.SIGTERM)
            self.assertEqual(p.wait(timeout=at_once(0.5)), -signal.SIGTERM)
            self.assertLess(card.received, 8000 * 600 // 10)
            path = os.path.join(self.out("with-long-sound"), "Shot0.bmp")
            self.assertSame(decode(path, "bmptopnm"), reference, what="capture")
        finally:
            os.remove(asoundrc)
            card.close()

    def test_parallel_runs_give_one_file_each(self):
        processes, each = 4, 10
        reference = self.reference()
        self.out("parallel")
        # No boxes: a failure ends its loop instead of waiting for a click.
        loops = [self.x.spawn(["sh", "-c", 'for i in $(seq %d); do "$0" --run parallel '
                               '--no-dialogs || exit; done' % each, self.x.tool("FKeep")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                 for _ in range(processes)]
        for loop in loops:
            _, err = loop.communicate(timeout=120)
            self.assertEqual(loop.returncode, 0, err.decode())
        names = ["Shot%d.bmp" % n for n in range(processes * each)]
        self.assertEqual(self.files("parallel"), sorted(names))
        for name in names:
            self.assertSame(decode(os.path.join(self.out("parallel"), name), "bmptopnm"),
                            reference, what=name)

    def test_planted_links_are_passed_over(self):
        """Links at the next names, to a file and to nothing, are never written through."""
        folder = self.out("planted")
        victim = self.x.path("victim.bmp")
        with open(victim, "wb") as f:
            f.write(b"victim")
        os.symlink(victim, os.path.join(folder, "Shot0.bmp"))
        os.symlink(self.x.path("planted-target.bmp"), os.path.join(folder, "Shot1.bmp"))
        path = self.run_ok("planted")
        self.assertEqual(os.path.basename(path), "Shot2.bmp")
        self.assertEqual(bmp_bit_count(path), 24)
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), b"victim")
        self.assertFalse(os.path.lexists(self.x.path("planted-target.bmp")))
        self.assertTrue(all(os.path.islink(os.path.join(folder, n))
                            for n in ("Shot0.bmp", "Shot1.bmp")))

    def test_control_action_delivers_nothing_quietly(self):
        result = self.x.fkeep("--run", "control")
        self.assertEqual((result.returncode, result.stderr), (1, b""))

    def test_list_and_options(self):
        result = self.x.fkeep("--list")
        self.assertEqual(result.returncode, 0)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(len(lines), len(self.actions))
        self.assertEqual(lines[0].split("\t")[:4], ["1", "full-bmp", "", "Full Screen"])
        self.assertEqual(lines[0].split("\t")[4],
                         "file .bmp %s/" % self.x.path("out", "full-bmp"))
        self.assertEqual(lines[-1].split("\t"),
                         [str(len(lines)), "Alt Ctrl F3", "Alt+Ctrl+F3",
                          "Top Window's Client Area", "clipboard"])

        unknown = self.x.fkeep("--run", "nobody")
        self.assertEqual(unknown.returncode, 2)
        self.assertEqual(unknown.stderr.decode().strip(), "Unknown action: nobody")
        for args in (["--bogus"], ["--run"], ["--list", "x"], ["--run", "a", "b"],
                     ["--no-dialogs"], ["--no-dialogs", "--list"],
                     ["--run", "a", "--no-dialogs", "x"]):
            bad = self.x.fkeep(*args)
            self.assertEqual(bad.returncode, 2, args)
            self.assertIn("usage", bad.stderr.decode())


class HighColour(Session):
    """15- and 16-bit screens: which Prevent flag converts depends on the depth."""

    # (action, bit count of the saved BMP)
    cases = []

    def test_prevent_flags(self):
        reference = self.reference()
        for name, bits in self.cases:
            path = self.run_ok(name)
            self.assertEqual(bmp_bit_count(path), bits, name)
            # The screen holds 5 or 6 bits per channel; decoders widen them their own way.
            self.assertSame(decode(path, "convert"), reference, tolerance=4, what=name)


def flag_actions():
    return [
        {"Name": "p15", "PixelFormat": 0, "Prevent15bit": 1},
        {"Name": "p16", "PixelFormat": 0, "Prevent16bit": 1},
        {"Name": "p32", "PixelFormat": 0, "Prevent32bit": 1},
    ]


class Screen16(HighColour):
    depth = 16
    actions = flag_actions()
    cases = [("p15", 16), ("p16", 24), ("p32", 16)]


class Screen15(HighColour):
    depth = 15
    actions = flag_actions()
    cases = [("p15", 24), ("p16", 16), ("p32", 16)]


class Screen8(Session):
    depth = 8
    actions = [{"Name": "default", "PixelFormat": 0, "Prevent15bit": 1, "Prevent16bit": 1,
                "Prevent32bit": 1},
               {"Name": "png", "Extension": ".png", "PixelFormat": 0}]

    def test_palette_screen_as_png(self):
        """The screen's own palette goes into the PNG: a palette image of its colours."""
        reference = self.reference()
        path = self.run_ok("png")
        self.assertEqual(png_chunks(path)[0][1][8:10], b"\x08\x03")
        self.assertSame(decode(path, "pngtopnm"), reference, what="8-bit png")

    def test_palette_screen_keeps_its_colours(self):
        reference = self.reference()
        path = self.run_ok("default")
        self.assertEqual(bmp_bit_count(path), 8)
        image = decode(path, "bmptopnm")
        self.assertSame(image, reference, what="8-bit capture")
        self.assertGreater(len(image.colours()), 40)  # the pattern's colours, not a grey map


def png_chunks(path):
    """The chunks of a PNG file as (type, data) pairs, in order."""
    with open(path, "rb") as f:
        blob = f.read()
    assert blob[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    chunks, pos = [], 8
    while pos < len(blob):
        length = int.from_bytes(blob[pos:pos + 4], "big")
        chunks.append((blob[pos + 4:pos + 8], blob[pos + 8:pos + 8 + length]))
        pos += 12 + length
    return chunks


def main():
    global BINDIR
    args = sys.argv[1:]
    if len(args) >= 2 and args[0] == "--bin":
        BINDIR = os.path.abspath(args[1])
        args = args[2:]
    else:
        BINDIR = os.environ.get("FK_BIN_DIR")
    if not BINDIR or not glob.glob(os.path.join(BINDIR, "FKeep")):
        sys.exit("usage: test_capture_run.py --bin BUILD/bin [tests]")
    unittest.main(argv=[sys.argv[0]] + args, verbosity=2)


if __name__ == "__main__":
    main()
