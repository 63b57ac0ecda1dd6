"""The discovered-receiver list in the whole program: the fake receiver's discovery service
answers as three receivers (three addresses of the "rx" namespace), then one of them falls
silent. The real program's list page shows three rows, then, after the window's periodic
sweep, two.

Two views of the same thing:
- the real tolvekcast under the rig's display: screenshots of its window (kept in
  <build>/tests/screenshots/), in which the rows are counted by their separator lines;
- tst_receiverlist_window, the real main window built in-process in the "pc" namespace,
  which prints the rows' own label texts and grabs the page.
"""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "core"))

from tvcprogram import BUILD, SYSTEM_PATH, Rig, settings_keys, write_settings  # noqa: E402
from rig import procs, screenshot  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402

WINDOW_TEST = os.path.join(BUILD, "tests", "bin", "tst_receiverlist_window")
SHOTS = os.path.join(BUILD, "tests", "screenshots")
SECOND_RX, THIRD_RX = "198.18.0.3", "198.18.0.4"
# The separator at the top of each row, "border-top: 2px solid rgb(238, 238, 238)", reaches
# the X screen a shade darker: a run of light-grey pixels (equal channels, 228-240).
SEPARATOR_RUN = re.compile(rb"(?:([\xe4-\xf0])\1\1){400}")


def discovery_script():
    # Room-3 answers only the first query round (one query per broadcast address, at most
    # two); the window sweeps every 9 s, so its row goes at the first sweep that finds it
    # unreported since the previous one, however long the program took to start.
    return {"discovery": {"receivers": [
        {"name": "Room-1", "feature": "40"},
        {"name": "Room-2 & <b>Lobby</b>", "feature": "100040", "from": SECOND_RX},
        {"name": "会议室-3", "feature": "0", "from": THIRD_RX, "answer_queries": 2},
    ]}}


def separator_rows(shot):
    """How many row separators the picture shows: groups of adjacent pixel lines holding a
    run of at least 400 separator-grey pixels."""
    w, data = shot.width, shot.data
    hits = [y for y in range(shot.height) if SEPARATOR_RUN.search(data[y * w * 3:(y + 1) * w * 3])]
    groups = 0
    previous = None
    for y in hits:
        if previous is None or y != previous + 1:
            groups += 1
        previous = y
    return groups


class ReceiverListTest(unittest.TestCase):
    def test_program_shows_three_rows_then_two(self):
        os.makedirs(SHOTS, exist_ok=True)
        with Rig() as rig:
            rig.pair.add_address("rx", SECOND_RX)
            rig.pair.add_address("rx", THIRD_RX)
            home = rig.home()
            # Not a first run: the display-name dialog would cover the list.
            write_settings(os.path.join(home.app_data, "settings.ini"),
                           settings_keys({("other", "first_time_run"): "0"}))
            with FakeReceiver(discovery_script(), rig.pair) as receiver:
                run = rig.start(home)
                window = run.main_window()[0]
                started = time.monotonic()

                last = []

                def rows_are(n):
                    shot = screenshot.grab(rig.display, window=window)
                    last[:] = [shot]
                    return shot if separator_rows(shot) == n else None

                # The last picture taken is kept: after a failure, the one without the rows.
                self.addCleanup(lambda: last and last[0].save(os.path.join(SHOTS, "receiverlist-program-last.png")))

                three = procs.wait_for(lambda: rows_are(3), 15.0, interval=0.5, what="three rows")
                three.save(os.path.join(SHOTS, "receiverlist-program-3rows.png"))
                two = procs.wait_for(lambda: rows_are(2), 40.0, interval=0.5, what="two rows")
                two.save(os.path.join(SHOTS, "receiverlist-program-2rows.png"))
                gone_after = time.monotonic() - started
                # Room-3 was silent from before the first sweep that could drop it.
                self.assertTrue(receiver.events("discovery", "ignored"))
                # And the list stays at two while the others keep answering.
                time.sleep(10)
                self.assertEqual(separator_rows(screenshot.grab(rig.display, window=window)), 2)
                run.stop()
            self.assertEqual(run.returncode, 0, run.stderr()[-3000:])
            print(f"two rows {gone_after:.1f} s after the window showed", flush=True)

    def test_window_rows_texts(self):
        self.assertTrue(os.access(WINDOW_TEST, os.X_OK), f"{WINDOW_TEST} is not built")
        os.makedirs(SHOTS, exist_ok=True)
        with Rig() as rig:
            rig.pair.add_address("rx", SECOND_RX)
            rig.pair.add_address("rx", THIRD_RX)
            home = rig.home()
            with FakeReceiver(discovery_script(), rig.pair):
                env = home.env()
                env["PATH"] = SYSTEM_PATH
                env["QT_QPA_PLATFORM"] = "offscreen"
                env["TVC_SHOTS"] = SHOTS
                out = rig.pair.run("pc", [WINDOW_TEST], env=env, capture_output=True, text=True,
                                   timeout=120)
            sys.stdout.write(out.stdout[-4000:])
            self.assertEqual(out.returncode, 0, out.stdout[-6000:] + out.stderr[-3000:])
            self.assertIn("rows 3: Room-1|198.18.0.2 / Room-2 & <b>Lobby</b>|198.18.0.3 / 会议室-3|198.18.0.4",
                          out.stdout)
            self.assertIn("rows 2: Room-1|198.18.0.2 / Room-2 & <b>Lobby</b>|198.18.0.3", out.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
