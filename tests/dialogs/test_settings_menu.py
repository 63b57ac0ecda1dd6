"""The settings menu of the whole program, in the rig: renaming the PC, the invitation
choice ("/other/Autoaccept"), the log folder through the desktop's opener (a recording
fake of xdg-open), and the about box.

The menu is opened by a click on the bottom bar's settings button and walked with the
keyboard, as a user may: Name, Invitation for Mirroring >, Get Logs, About."""
import os
import shutil
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "core"))

from tvcprogram import (SYSTEM_PATH, RigTestCase, read_settings, settings_keys,  # noqa: E402
                        write_settings, xdotool)
from rig import procs  # noqa: E402
from rig.fakebin import FakeTools  # noqa: E402

# Centre of the settings button in the 860 x 640 window (the bottom bar's left end).
SETTING_BUTTON = (36, 598)
# On a 1920-pixel screen where nothing composites: the panel in its border, no shadow margin.
ABOUT_SIZE = (362, 392)
NAME_DIALOG_SIZE = (300, 320)


class SettingsMenuTest(RigTestCase):
    def start(self, autoaccept):
        home = self.rig.home()
        write_settings(os.path.join(home.app_data, "settings.ini"), settings_keys({
            ("other", "first_time_run"): "0", ("other", "clienname"): "Old PC",
            ("other", "Autoaccept"): str(autoaccept)}))
        fakes = FakeTools(["xdg-open", "nmcli"])
        self.addCleanup(fakes.cleanup)
        run = self.rig.start(home, fakes=fakes)
        self.addCleanup(run.kill)
        return home, fakes, run

    def keys(self, *keys):
        xdotool(self.rig.display_env, "key", "--delay", "120", *keys)

    def open_menu(self, run):
        _, _, (x, y, _, _) = run.main_window()
        # Without --sync: the pointer may already be there from an earlier run, and xdotool
        # would wait for a move that never comes.
        xdotool(self.rig.display_env, "mousemove", str(x + SETTING_BUTTON[0]), str(y + SETTING_BUTTON[1]),
                "sleep", "0.2", "click", "1")
        time.sleep(0.5)  # the menu pops up

    def settings(self, home):
        return read_settings(os.path.join(home.app_data, "settings.ini"))

    def new_window(self, run, size, timeout=10.0):
        return procs.wait_for(lambda: next((w for w in run.windows() if w[2][2:] == size), None), timeout,
                              what=f"a window of {size}")

    def test_invitation_choice_is_stored_at_once(self):
        home, _, run = self.start(autoaccept=0)
        # Stored 0: "Notify me" is the checked one; Down-Down-Right opens the submenu on
        # "Auto-accept", the first entry.
        self.open_menu(run)
        self.keys("Down", "Down", "Right", "Return")
        procs.wait_for(lambda: self.settings(home)[("other", "Autoaccept")] == "1", 5.0,
                       what="Autoaccept 1")
        self.open_menu(run)
        self.keys("Down", "Down", "Right", "Down", "Return")
        procs.wait_for(lambda: self.settings(home)[("other", "Autoaccept")] == "0", 5.0,
                       what="Autoaccept 0")
        self.assertEqual(run.stop(), 0)

    def test_get_logs_opens_the_data_folder(self):
        home, fakes, run = self.start(autoaccept=1)
        self.open_menu(run)
        self.keys("Down", "Down", "Down", "Return")
        calls = procs.wait_for(lambda: fakes.calls("xdg-open"), 5.0, what="xdg-open")
        self.assertEqual(calls, [["xdg-open", home.app_data]])
        self.assertTrue(os.path.exists(os.path.join(home.app_data, "TolvekCastLog.txt")))
        self.assertEqual(run.stop(), 0)

    def test_get_logs_without_an_opener_is_logged(self):
        home = self.rig.home()
        write_settings(os.path.join(home.app_data, "settings.ini"),
                       settings_keys({("other", "first_time_run"): "0"}))
        fakes = FakeTools(["nmcli"])
        self.addCleanup(fakes.cleanup)
        # A PATH with no opener at all: the fakes and the real ip (the rig enters the
        # namespace with it).
        tools = os.path.join(home.root, "tools")
        os.mkdir(tools)
        os.symlink(shutil.which("ip", path=SYSTEM_PATH), os.path.join(tools, "ip"))
        run = self.rig.start(home, fakes=fakes, extra={"PATH": fakes.bin_dir + os.pathsep + tools})
        self.addCleanup(run.kill)
        self.open_menu(run)
        self.keys("Down", "Down", "Down", "Return")
        procs.wait_for(lambda: "cannot start xdg-open" in run.log(), 5.0, what="the failure's log line")
        self.assertEqual(run.stop(), 0)

    def test_about_box(self):
        _, _, run = self.start(autoaccept=1)
        self.open_menu(run)
        self.keys("Up", "Return")
        first = self.new_window(run, ABOUT_SIZE)
        # Non-modal: the main window still answers (its menu opens again) while the box
        # shows, and the next "About" brings back the same box rather than a second one.
        self.open_menu(run)
        self.keys("Up", "Return")
        time.sleep(0.5)
        about = [w for w in run.windows() if w[2][2:] == ABOUT_SIZE]
        self.assertEqual([w[0] for w in about], [first[0]])
        self.assertEqual(run.stop(), 0)

    def test_rename(self):
        home, _, run = self.start(autoaccept=1)
        self.open_menu(run)
        self.keys("Down", "Return")
        self.new_window(run, NAME_DIALOG_SIZE)
        self.keys("ctrl+a")
        xdotool(self.rig.display_env, "type", "--delay", "60", "Room PC 7")
        self.keys("Return")
        procs.wait_for(lambda: self.settings(home)[("other", "clienname")] == "Room PC 7", 5.0,
                       what="the new name stored")
        self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
