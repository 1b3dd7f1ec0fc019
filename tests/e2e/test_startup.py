"""What FKeep loads at start (Xvfb): the command-line uses that show nothing never load Qt;
the GUI module (fkeep-gui.so beside FKeep) is loaded when something needs it, from the
program's own folder, and a missing module is told.

    python3 test_startup.py --bin BUILD/bin [unittest arguments]
"""

import glob
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import XSession, profile_text  # noqa: E402

BINDIR = None


class Startup(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = XSession(BINDIR, wm=False)
        try:
            with open(cls.x.path("plainfile"), "w") as f:
                f.write("not a folder")
            for name in ("shot", "png"):
                os.makedirs(cls.x.path("out", name))
            cls.x.import_profile(profile_text(cls.x.path("out"), [
                {"Name": "shot", "TargetDir": cls.x.path("out", "shot")},
                {"Name": "png", "Extension": ".png", "PixelFormat": 0,
                 "TargetDir": cls.x.path("out", "png")},
                {"Name": "broken", "TargetDir": cls.x.path("plainfile", "sub")},
                {"Name": "clip", "SaveTo": 2},
            ]))
        except BaseException:
            cls.x.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def run_traced(self, argv, program=None):
        """Runs FKeep (or `program`) with the loader's trace; returns the result and the
        names of the shared objects the process itself loaded (not those of its children)."""
        prefix = self.x.path("ld-%d" % len(glob.glob(self.x.path("ld-*"))))
        env = dict(self.x.env, LD_DEBUG="files", LD_DEBUG_OUTPUT=prefix)
        p = subprocess.Popen([program or self.x.tool("FKeep")] + argv, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = p.communicate(timeout=60)
        loaded = set()
        with open("%s.%d" % (prefix, p.pid)) as f:
            for line in f:
                if "file=" in line and ("needed by" in line or "dynamically loaded by" in line):
                    loaded.add(os.path.basename(line.split("file=")[1].split()[0]))
        return p.returncode, out.decode(), err.decode(), loaded

    def assertNoQt(self, loaded):
        self.assertEqual([], sorted(n for n in loaded if n.startswith("libQt") or
                                    n.startswith("fkeep-gui")))

    def test_command_line_without_gui(self):
        # (arguments, exit status, a file made in out/NAME)
        cases = [
            (["--version"], 0, None),
            (["--list"], 0, None),
            (["--run", "shot"], 0, "shot"),
            (["--run", "png", "--no-dialogs"], 0, "png"),
            (["--run", "broken", "--no-dialogs"], 1, None),
            (["--run", "nosuch"], 2, None),
        ]
        for argv, status, made in cases:
            with self.subTest(argv=argv):
                code, out, err, loaded = self.run_traced(argv)
                self.assertEqual(status, code, err)
                self.assertNoQt(loaded)
                if made:
                    self.assertEqual(1, len(os.listdir(self.x.path("out", made))))
        self.assertIn("shot", self.run_traced(["--list"])[1])
        self.assertIn("Failed to save image.", self.run_traced(["--run", "broken",
                                                                "--no-dialogs"])[2])

    def test_clipboard_loads_the_module(self):
        code, _, err, loaded = self.run_traced(["--run", "clip"])
        self.assertEqual(0, code, err)
        self.assertIn("fkeep-gui.so", loaded)
        self.assertIn("libQt6Widgets.so.6", loaded)
        # The clipboard is served by the detached copy, through the module too.
        targets = self.x.run(["xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"])
        self.assertIn("image/png", targets.stdout.decode())

    def test_module_is_looked_for_beside_the_program(self):
        # A copy of FKeep alone in a folder: what needs no GUI works, the rest says why not.
        alone = self.x.path("alone")
        os.makedirs(alone)
        program = shutil.copy(self.x.tool("FKeep"), alone)
        code, _, err, loaded = self.run_traced(["--run", "shot", "--no-dialogs"], program)
        self.assertEqual(0, code, err)
        self.assertNoQt(loaded)
        resident = subprocess.run([program], env=self.x.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(1, resident.returncode)
        self.assertIn("FKeep: cannot load %s/fkeep-gui.so" % alone, resident.stderr.decode())
        # Without the module a clipboard action fails, with its error on stderr.
        code, _, err, _ = self.run_traced(["--run", "clip"], program)
        self.assertEqual(1, code)
        self.assertIn("cannot load", err)


if __name__ == "__main__":
    from xsession import test_main
    test_main(sys.modules[__name__], "test_startup.py")
