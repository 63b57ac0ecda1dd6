"""The whole program connected to a receiver that floods its control channel with small,
valid state messages at full speed, driven and watched as a user would see it: the rename
dialog stays open over the connected window and takes typed text during the flood; a few
seconds after it the GUI thread is idle again; memory stays where it was; the log grows by a
bounded amount; what the window ends up with is what the receiver sent last; SIGTERM in the
middle of a flood ends the program at once and cleanly. Once while sharing the screen.

Run with -V for the figures of each flood (lines sent, GUI time, typed-text delay, ...)."""
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import windowwatch  # noqa: E402
from tvcprogram import BUILD, ProgramTestCase, xdotool  # noqa: E402
from rig import procs  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402

RECEIVER = "198.18.0.2"
SHOTS = os.path.join(BUILD, "tests", "artifacts", "control_flood")
AUDIO_PORT = 51100
FLOOD_SECONDS = 8
# Window-relative points of the form at 860 x 640: the settings button, the share button and
# the full-screen button's white square in the connected page's grey header.
SETTINGS = (36, 598)
SHARE = (252, 447)
FULL_BUTTON = (701, 50)
WHITE = (255, 255, 255)
# The rename dialog (300 x 320): its name field, relative to the dialog.
NAME_FIELD = (30, 188, 240, 36)

NAMES = [{"deviceName": "Room {n}"}]
# Each permission word in turn, each time to another value.
FLIPS = [{"castMode": 2}, {"safeMode": True}, {"mirrorMode": 3}, {"castState": 1},
         {"castMode": 1}, {"safeMode": False}, {"mirrorMode": 1}, {"castState": 0}]
# A name between any two flips.
MIXED = [line for flip in FLIPS for line in (NAMES[0], flip)]
# A stop of the cast in every line: each read of the channel stops it once.
STOPS = [{"stopCast": 1}]

BURST_LINE = re.compile(r'after a burst of received messages: name "(?P<deviceName>[^"]*)" castMode '
                        r'"(?P<castMode>[^"]*)" mirrorMode "(?P<mirrorMode>[^"]*)" castState "(?P<castState>[^"]*)"'
                        r'.* safeMode (?P<safeMode>\w+)')


def last_sent(lines, count):
    """The value of each state key in the last of count flood lines that held it, as the
    program traces it (texts, "true"/"false")."""
    state = {}
    for i in range(max(0, count - len(lines)), count):
        for key, value in lines[i % len(lines)].items():
            if key not in BURST_LINE.groupindex:
                continue  # an event, not state
            if isinstance(value, bool):
                value = "true" if value else "false"
            state[key] = str(value).replace("{n}", str(i))
    return state


class ControlFloodTest(ProgramTestCase):
    window_manager = True

    def script(self, lines, sharing, cast_mode=1):
        tmp = tempfile.mkdtemp(prefix="tvc-flood-")
        self.addCleanup(shutil.rmtree, tmp, True)
        script = {
            "command_port": {"name": "Room-1", "feature": "100000"},
            "control": {"heartbeat": "on", "pushes": [
                {"at": 0.3, "lines": [{"castMode": cast_mode, "castState": 1, "multiScreen": 1, "mirrorMode": 1}]},
                {"at": 0.5, "cue": "flood", "flood": {"lines": lines, "seconds": FLOOD_SECONDS}},
                {"at": 0.6, "cue": "last", "flood": {"lines": lines, "seconds": FLOOD_SECONDS}}],
                # castMode 2: the share button asks first, and the receiver approves.
                "replies": [{"key": "requestCast", "lines": [{"replyCastRequest": 1}]}]},
        }
        if sharing:
            script.update({
                "rtsp": {"audio_data_port": AUDIO_PORT, "audio_control_port": AUDIO_PORT + 1},
                "video": {"dump": os.path.join(tmp, "video.h264")},
                "audio": {"port": AUDIO_PORT}, "reverse_control": {}, "mirror_state": {}})
        return script

    def open_rename_dialog(self):
        """The settings menu's first entry; returns the screen region of the dialog's name field."""
        windows = len(self.run_.windows())
        xdotool(self.env, "windowactivate", "--sync", self.wid)
        self.click(SETTINGS)
        time.sleep(0.5)
        xdotool(self.env, "key", "Down", "Return")
        dialog = [w for w in self.run_.wait_windows(windows + 1) if w[0] != self.wid][0]
        x, y = dialog[2][:2]
        return (x + NAME_FIELD[0], y + NAME_FIELD[1], NAME_FIELD[2], NAME_FIELD[3])

    def output_bytes(self):
        return sum(os.path.getsize(p) for p in (self.run_.stderr_path, self.run_.log_path) if os.path.exists(p))

    def burst_state(self):
        found = BURST_LINE.findall(self.run_.stderr())
        return dict(zip(("deviceName", "castMode", "mirrorMode", "castState", "safeMode"), found[-1])) if found else None

    def flood(self, receiver, lines):
        """Floods once with the rename dialog open; returns the figures."""
        field = self.open_rename_dialog()
        pid = self.run_.pid
        rss, output = procs.status_kb(pid, "VmRSS"), self.output_bytes()
        began, used = time.monotonic(), procs.thread_cpu_seconds(pid)
        receiver.cue("flood")
        time.sleep(1.5)
        typing = time.time()
        typed = windowwatch.typed_text_delay(self.rig.display, self.rig.display_env, field, "WWW", timeout=5,
                                             least_pixels=100)
        flood = receiver.wait_event("control", "flood", timeout=FLOOD_SECONDS + 5)[0]
        # The receiver records the flood when it ends (same clock).
        typed_during_flood = typed is not None and typing + typed < flood["t"]
        ended = time.monotonic()
        busy_during = (procs.thread_cpu_seconds(pid) - used) / (ended - began)
        time.sleep(5)
        busy_after = windowwatch.busy_fraction(pid, 5)
        expected = last_sent(lines, flood["lines"])
        try:
            shown = procs.wait_for(self.burst_state, 5, what="the state traced after the burst")
        except TimeoutError:
            shown = None
        return {"lines sent": flood["lines"], "bytes sent": flood["bytes"],
                "GUI busy during": round(busy_during, 2), "GUI busy 5-10 s after": round(busy_after, 2),
                "typed text after s": typed and round(typed, 2), "typed during the flood": typed_during_flood,
                "RSS growth MB": round((procs.status_kb(pid, "VmRSS") - rss) / 1024, 1),
                "output growth KB": round((self.output_bytes() - output) / 1024),
                "expected": expected, "shown": shown}

    def test_floods(self):
        # (label, the flood's lines, whether the screen is shared meanwhile, castMode)
        cases = [("names", NAMES, False, 1), ("permission flips", FLIPS, False, 1),
                 ("names and flips while sharing", MIXED, True, 1), ("stops", STOPS, False, 1)]
        for label, lines, sharing, cast_mode in cases:
            # Each case ends its program, however it ends, before its receiver goes.
            with self.subTest(label), FakeReceiver(self.script(lines, sharing, cast_mode), self.rig.pair) as receiver, \
                    self.start_afresh():
                self.connect(receiver, RECEIVER)
                if sharing:
                    self.click(SHARE)
                    receiver.wait_event("video", "frame", count=30, timeout=30)
                figures = self.flood(receiver, lines)
                image = self.rig.screenshot(window=self.wid)
                os.makedirs(SHOTS, exist_ok=True)
                image.save(os.path.join(SHOTS, label.replace(" ", "-") + ".png"))
                full_button = image.pixel(*FULL_BUTTON) == WHITE
                # SIGTERM in the middle of the next flood.
                receiver.cue("last")
                time.sleep(1.5)
                figures["SIGTERM to exit s"], status = windowwatch.seconds_to_exit(self.run_)
                figures["SIGTERM to exit s"] = round(figures["SIGTERM to exit s"], 2)
                print(label, figures, flush=True)

                self.assertTrue(figures["typed during the flood"], figures)
                self.assertLess(figures["GUI busy 5-10 s after"], 0.25, figures)
                self.assertLess(figures["RSS growth MB"], 10, figures)
                self.assertLess(figures["output growth KB"], 512, figures)
                self.assertIsNotNone(figures["shown"], figures)
                for key, value in figures["expected"].items():
                    self.assertEqual(figures["shown"][key], value, figures)
                if "castState" in figures["expected"]:
                    self.assertEqual(full_button, figures["expected"]["castState"] == "1")
                self.assertEqual(status, 0, self.run_.stderr()[-2000:])
                self.assertLess(figures["SIGTERM to exit s"], 5, figures)


if __name__ == "__main__":
    unittest.main(verbosity=2)
