"""Runs tst_settingsmenu (the real main window's settings menu, offscreen) inside the rig's
"pc" namespace, since the window broadcasts discovery, with a recording fake of xdg-open."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "core"))

from tvcprogram import BUILD, SYSTEM_PATH  # noqa: E402
from rig import netns  # noqa: E402
from rig.env import PrivateHome  # noqa: E402
from rig.fakebin import FakeTools  # noqa: E402

TEST = os.path.join(BUILD, "tests", "bin", "tst_settingsmenu")


class SettingsMenuUnitTest(unittest.TestCase):
    def test_settings_menu(self):
        self.assertTrue(os.access(TEST, os.X_OK), f"{TEST} is not built")
        with netns.NetnsPair() as pair, PrivateHome() as home, FakeTools(["xdg-open", "nmcli"]) as fakes:
            env = fakes.env(home.env())
            env["PATH"] = fakes.bin_dir + os.pathsep + SYSTEM_PATH
            env["QT_QPA_PLATFORM"] = "offscreen"
            out = pair.run("pc", [TEST], env=env, cwd=home.root, capture_output=True, text=True, timeout=120)
            self.assertEqual(out.returncode, 0, out.stdout[-6000:] + out.stderr[-3000:])
            self.assertNotIn("SKIP", out.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
