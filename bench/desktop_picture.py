"""The benchmarks' busy screen: a screenshot-like desktop picture drawn with ImageMagick, so
the PNG encoders meet what they meet in use (bench/fkeep_run_bench.sh, fkeep_wayland_bench.sh)."""

import subprocess


def picture(path, w, h, im="convert"):
    """A desktop: gradient wallpaper, a light window with a title bar and lines of text, a
    white window, a photo-like plasma area, a task bar (as bench/compare_imgconv.sh draws)."""
    text = []
    for i in range(31):
        text += ["-annotate", "+%d+%d" % (w * 260 // 3840, h * 300 // 2160 + i * 30),
                 "Line %d: The quick brown fox jumps over the lazy dog 0123456789" % i]
    subprocess.run([im, "-size", "%dx%d" % (w, h), "gradient:#1d3b5c-#6a8fb3",
                    "-fill", "#f3f3f3", "-draw", "rectangle %d,%d %d,%d" %
                    (w * 200 // 3840, h * 150 // 2160, w // 2, h * 3 // 5),
                    "-fill", "#2b579a", "-draw", "rectangle %d,%d %d,%d" %
                    (w * 200 // 3840, h * 150 // 2160, w // 2, h * 200 // 2160),
                    "-fill", "#ffffff", "-draw", "rectangle %d,%d %d,%d" %
                    (w // 2 + w * 100 // 3840, h * 260 // 2160, w - w * 200 // 3840,
                     h - h * 240 // 2160),
                    "-fill", "#202020", "-draw", "rectangle 0,%d %d,%d" % (h - 80, w, h),
                    "-fill", "#111111", "-pointsize", "22"] + text +
                   ["(", "-size", "%dx%d" % (w // 3, h // 3), "plasma:fractal", "-blur", "0x1",
                    ")", "-geometry", "+%d+%d" % (w // 2 + w * 300 // 3840, h // 3),
                    "-composite", "-depth", "8", path],
                   check=True, stderr=subprocess.DEVNULL)
