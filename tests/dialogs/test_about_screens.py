"""Runs the about box's unit test on private X screens 1920 and 2560 pixels wide: the box
is 380 x 410 with 16/18/12-pixel fonts on the first and 504 x 543 with 21/23/15 on the
second (the test holds the table; it fails on a screen width it has no row for), less the
shadow's margin (18 pixels each way) as no compositor runs there."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig.env import PrivateHome  # noqa: E402
from rig.xvfb import Xvfb  # noqa: E402

BUILD = os.environ.get("TVC_BUILD_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build"))
TEST = os.path.join(BUILD, "tests", "bin", "tst_aboutdialog")


class AboutScreensTest(unittest.TestCase):
    def test_two_screen_widths(self):
        self.assertTrue(os.access(TEST, os.X_OK), f"{TEST} is not built")
        for width, height in ((1920, 1080), (2560, 1440)):
            with self.subTest(width=width), Xvfb(width, height) as display, PrivateHome() as home:
                env = home.env(display.env())
                env["QT_QPA_PLATFORM"] = "xcb"
                out = subprocess.run([TEST, "scaleTable", "builtForThisScreen", "showsVersionAndHidesLinks"],
                                     env=env, capture_output=True, text=True, timeout=60)
                self.assertEqual(out.returncode, 0, out.stdout[-4000:] + out.stderr[-2000:])
                self.assertIn(f"screen width {width}", out.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
