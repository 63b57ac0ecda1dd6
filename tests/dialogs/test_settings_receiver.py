"""The settings menu against a connected fake receiver, whole program in the rig: a new
display name reaches the receiver in the next client report, and an invitation from the
receiver is answered as the menu set it, at once ("Auto-accept") or through the prompt
("Notify me", here left to its time-out)."""
import json
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "core"))

from tvcprogram import RigTestCase, read_settings, settings_keys, write_settings, xdotool  # noqa: E402
from rig import procs  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402
from rig.xwatch import WindowWatcher  # noqa: E402

RECEIVER = "198.18.0.2"
# Window-relative centres in the 860 x 640 form: the main page's address entry and its
# confirm button, the bottom bar's settings button.
ENTRY = (420, 500)
CONFIRM = (551, 500)
SETTING_BUTTON = (36, 598)
NAME_DIALOG_SIZE = (300, 320)
PROMPT_SIZE = (350, 200)   # the shared prompt on a 1920-pixel screen


def invitation_after(name):
    """The receiver invites this PC as soon as it reports the given name."""
    return {"key": "clientName", "value": name, "lines": [{"inviteCast": "Room 2"}], "delay": 0.3}


class SettingsWithReceiverTest(RigTestCase):
    def setUp(self):
        self.home = self.rig.home()
        write_settings(os.path.join(self.home.app_data, "settings.ini"), settings_keys({
            ("other", "first_time_run"): "0", ("other", "clienname"): "Old PC",
            ("other", "Autoaccept"): "1"}))

    def at(self, point):
        return self.origin[0] + point[0], self.origin[1] + point[1]

    def click(self, point):
        x, y = self.at(point)
        xdotool(self.rig.display_env, "mousemove", str(x), str(y), "sleep", "0.2", "click", "1")

    def keys(self, *keys):
        xdotool(self.rig.display_env, "key", "--delay", "120", *keys)

    def connect(self, receiver):
        wid, _, (x, y, _, _) = self.run_.main_window()
        self.origin = (x, y)
        xdotool(self.rig.display_env, "windowfocus", "--sync", wid)
        self.click(ENTRY)
        self.keys("ctrl+a", "BackSpace")
        xdotool(self.rig.display_env, "type", "--delay", "30", RECEIVER)
        self.click(CONFIRM)
        receiver.wait_event("control", "connect", timeout=15)
        # The first client report is there once the channel runs.
        procs.wait_for(lambda: self.reports(receiver), 10, what="the first client report")

    def menu(self, *keys):
        self.click(SETTING_BUTTON)
        time.sleep(0.5)
        self.keys(*keys)

    def rename(self, name):
        self.menu("Down", "Return")
        procs.wait_for(lambda: any(w[2][2:] == NAME_DIALOG_SIZE for w in self.run_.windows()), 10,
                       what="the display-name dialog")
        self.keys("ctrl+a")
        xdotool(self.rig.display_env, "type", "--delay", "40", name)
        self.keys("Return")

    @staticmethod
    def messages(receiver, key):
        found = []
        for e in receiver.events("control", "line"):
            try:
                message = json.loads(e["text"])
            except ValueError:
                continue
            if isinstance(message, dict) and key in message:
                found.append(message)
        return found

    def reports(self, receiver):
        return self.messages(receiver, "reportClientInfo")

    def prompts(self, watcher):
        """The invitation prompts the program has shown, whether or not still on screen."""
        return [s for s in watcher.shown(pid=self.run_.pid) if tuple(s.size or ()) == PROMPT_SIZE]

    def test_rename_and_invitations(self):
        script = {"command_port": {"name": "Room-1", "feature": "100000"},
                  "control": {"heartbeat": "on",
                              "replies": [invitation_after("Room PC 7"), invitation_after("Room PC 8")]}}
        # The prompt answers by itself after its time-out: the watcher sees it however
        # late the test looks, and that none showed where the answer goes out at once.
        with FakeReceiver(script, self.rig.pair) as receiver, \
                WindowWatcher(self.rig.display) as watcher:
            self.run_ = self.rig.start(self.home)
            self.connect(receiver)
            self.assertEqual(self.reports(receiver)[0]["clientName"], "Old PC")

            # Rename: the next report carries the new name; with "Auto-accept" stored the
            # invitation it brings is accepted without a prompt.
            self.rename("Room PC 7")
            report = procs.wait_for(lambda: next((r for r in self.reports(receiver)
                                                  if r.get("clientName") == "Room PC 7"), None),
                                    10, what="a client report with the new name")
            self.assertEqual(report["clientType"], 6)
            self.assertEqual(read_settings(os.path.join(self.home.app_data, "settings.ini"))[
                ("other", "clienname")], "Room PC 7")
            replies = procs.wait_for(lambda: self.messages(receiver, "replyCastInvite"), 10,
                                     what="the answer to the invitation")
            self.assertEqual(replies, [{"replyCastInvite": 1}])
            self.assertEqual(self.prompts(watcher), [])

            # "Notify me": the next invitation asks first; unanswered, its time-out answers 2.
            self.menu("Down", "Down", "Right", "Down", "Return")
            procs.wait_for(lambda: read_settings(os.path.join(self.home.app_data, "settings.ini"))[
                ("other", "Autoaccept")] == "0", 5, what="Autoaccept 0")
            self.rename("Room PC 8")
            procs.wait_for(lambda: self.prompts(watcher), 10, what="the invitation prompt")
            self.assertEqual(len(self.messages(receiver, "replyCastInvite")), 1)
            later = procs.wait_for(lambda: self.messages(receiver, "replyCastInvite")[1:], 15,
                                   what="the prompt's time-out answer")
            self.assertEqual(later, [{"replyCastInvite": 2}])
            self.assertEqual(self.run_.stop(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
