"""The real program's title-bar buttons under a window manager (openbox on the rig's
display): the minimise button minimises the window as a desktop sees it (its
_NET_WM_STATE says hidden and the screen no longer shows it), the window comes back when
activated, and the close button ends the program."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tvcprogram import Rig, settings_keys, write_settings, xdotool  # noqa: E402
from rig import procs  # noqa: E402

TITLE_BLUE = (0, 122, 255)


class MainWindowOnADesktopTest(unittest.TestCase):
    def test_minimise_restore_close(self):
        with Rig(screen=(1366, 768), window_manager=True) as rig:
            home = rig.home()
            write_settings(os.path.join(home.app_data, "settings.ini"),
                           settings_keys({("other", "first_time_run"): "0"}))
            run = rig.start(home, lang="C")
            wid, _, (x, y, w, h) = run.main_window()
            wid = int(wid)
            procs.wait_for(lambda: rig.wm.active() == wid, 10.0, what="the main window to be active")
            procs.wait_for(lambda: rig.screenshot().pixel(x + 300, y + 20) == TITLE_BLUE, 10.0,
                           what="the title bar on the screen")
            # The title bar's buttons sit in its right end (stretches 782 : 30 : 4 : 30 : 14).
            run.click(x + 797, y + 20)
            procs.wait_for(lambda: rig.wm.minimised(wid), 10.0, what="the window to be minimised")
            self.assertNotEqual(rig.screenshot().pixel(x + 300, y + 20), TITLE_BLUE)
            xdotool(rig.display_env, "windowactivate", "--sync", str(wid))
            procs.wait_for(lambda: not rig.wm.minimised(wid), 10.0, what="the window to come back")
            procs.wait_for(lambda: rig.screenshot().pixel(x + 300, y + 20) == TITLE_BLUE, 10.0,
                           what="the title bar back on the screen")
            run.click(x + 831, y + 20)
            self.assertEqual(run.wait(timeout=15), 0, run.stderr()[-3000:])


if __name__ == "__main__":
    unittest.main(verbosity=2)
