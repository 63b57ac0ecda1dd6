"""A stranger on the LAN floods the program's discovery port with replies while the program
shows its list page: from one address of its own (a new receiver name in every reply), and
from a few thousand forged source addresses (a raw socket in "rx"). The whole program, driven
as a user would, must stay usable: text typed into the entry field shows during the flood and
right after it, the GUI thread is idle again soon after, the honest receiver (the fake
receiver, listed before the flood) is still the first row after the next sweep and connects
when its row's Connect is clicked, memory grows by a few MB at most, the list's and
discovery's log lines say what was dropped, and SIGTERM ends the program at once with status 0
and its exit line, also in the middle of a flood. A flood from 200 forged addresses that goes
on over two sweeps, more addresses than the list has rows, must leave the honest receiver,
which answers every query, its row all along.

The figures (datagrams sent, typing delays, GUI-thread busy share after the flood, RSS growth,
time from SIGTERM to exit) are printed for review; they are not speed assertions."""
import json
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "connectdevice"))

from tvcprogram import BUILD, Rig, settings_keys, write_settings, xdotool  # noqa: E402
from test_receiverlist import separator_rows  # noqa: E402
from rig import procs  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402
import windowwatch  # noqa: E402

FLOOD = os.path.join(os.path.dirname(HERE), "tools", "discovery_flood.py")
THIS_PC = "198.18.0.1"
RECEIVER = "198.18.0.2"
STRANGER = "198.18.0.9"
SHOTS = os.path.join(BUILD, "tests", "artifacts", "discovery_flood")
# Window-relative places on the list page (860 x 640): the entry field under the list (the
# click point and the rectangle whose pixels show the typed text), the first row's Connect.
LIST_ENTRY = (412, 508)
LIST_ENTRY_BOX = (300, 498, 224, 20)
ROW_CONNECT = (653, 187)
# The first row's name and address: the honest receiver's row is known by its pixels.
FIRST_ROW_TEXT = (150, 165, 300, 52)
FLOOD_SECONDS = 5
# The longest a flood may go on until two sweeps (9 s apart) have found the list full: a row
# whose receiver's answers were all lost between them would be gone. It is ended then.
LONG_FLOOD_SECONDS = 30
# How much the resident memory may grow over a flood and its aftermath (64 rows of strangers
# take about 5 MB).
RSS_GROWTH_KB = 8 * 1024
# SIGTERM is obeyed at once (a few tenths of a second); a window held by a flood took half a
# minute or never ended. Far beyond what a busy machine needs.
EXIT_SECONDS = 10


class DiscoveryFloodTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # openbox: clicks give the keyboard focus as on a desktop.
        cls.rig = Rig(window_manager=True).__enter__()
        cls.rig.pair.add_address("rx", STRANGER)

    @classmethod
    def tearDownClass(cls):
        cls.rig.__exit__(None, None, None)

    def setUp(self):
        self.home = self.rig.home()
        write_settings(os.path.join(self.home.app_data, "settings.ini"),
                       settings_keys({("other", "first_time_run"): "0"}))
        self.env = self.rig.display_env

    # ---- helpers ---------------------------------------------------------------------

    def at(self, point):
        return self.origin[0] + point[0], self.origin[1] + point[1]

    def click(self, point):
        x, y = self.at(point)
        xdotool(self.env, "mousemove", str(x), str(y), "sleep", "0.1", "click", "1")

    def entry_box(self):
        x, y = self.at(LIST_ENTRY_BOX[:2])
        return (x, y) + LIST_ENTRY_BOX[2:]

    def first_row(self):
        x, y = self.at(FIRST_ROW_TEXT[:2])
        return self.rig.screenshot(region=(x, y) + FIRST_ROW_TEXT[2:]).data

    def start_on_list(self, receiver):
        """The program with the honest receiver listed as its only row."""
        self.run_ = self.rig.start(self.home)
        # Ended with the test, however it ends: its window would lie over the next test's.
        self.addCleanup(self.run_.__exit__, None, None, None)
        self.wid, _, (x, y, _, _) = self.run_.main_window()
        self.origin = (x, y)
        receiver.wait_event("discovery", "reply")
        procs.wait_for(lambda: separator_rows(self.rig.screenshot(window=self.wid)) == 1, 10,
                       interval=0.3, what="the honest receiver's row")
        self.honest_row = self.first_row()

    def type_into_entry(self, text):
        self.click(LIST_ENTRY)
        delay = windowwatch.typed_text_delay(self.rig.display, self.env, self.entry_box(), text,
                                             window=self.wid)
        self.assertIsNotNone(delay, f"the typed text {text!r} did not show")
        return delay

    def start_flood(self, *args, seconds=FLOOD_SECONDS):
        argv = [sys.executable, FLOOD, "--to", THIS_PC, "--seconds", str(seconds), *args]
        return self.rig.pair.popen("rx", argv, stdout=-1, stderr=-1, text=True)

    def flood_figures(self, flood, seconds=FLOOD_SECONDS):
        out, err = flood.communicate(timeout=procs.patient(seconds + 10))
        self.assertEqual(flood.returncode, 0, err)
        return json.loads(out)

    def save_shot(self, name):
        os.makedirs(SHOTS, exist_ok=True)
        self.rig.screenshot(window=self.wid).save(os.path.join(SHOTS, name + ".png"))

    # ---- the floods ------------------------------------------------------------------

    def check_flood(self, label, flood_args):
        # Feature bit 20: a listed receiver is connected through its control channel.
        script = {"discovery": {"name": "Room-1", "feature": "100000"},
                  "control": {"heartbeat": "on"}}
        with FakeReceiver(script, self.rig.pair) as receiver:
            self.start_on_list(receiver)
            pid = self.run_.pid
            rss_before = windowwatch.rss_kb(pid)
            flood = self.start_flood(*flood_args)
            time.sleep(1.5)
            typed_during = self.type_into_entry("1234")
            figures = self.flood_figures(flood)
            ended = time.monotonic()
            typed_after = self.type_into_entry("56")
            self.save_shot(label + "-after")
            # The GUI thread after the flood: back to what an idle window costs.
            time.sleep(max(0.0, ended + 2 - time.monotonic()))
            busy = windowwatch.busy_fraction(pid, 5)
            rss_after = windowwatch.rss_kb(pid)
            # At least one sweep (every 9 s) since the flood ended: the honest receiver's row
            # is the first. It normally keeps its place all along (its answers to the queries
            # are read even in a flood); when a flood took all of them between two sweeps,
            # the row comes back once the strangers' rows are swept, which is waited for.
            time.sleep(max(0.0, ended + 10 - time.monotonic()))
            self.save_shot(label + "-swept")
            kept = self.first_row() == self.honest_row
            procs.wait_for(lambda: self.first_row() == self.honest_row, 30, interval=0.5,
                           what="the honest receiver's row first again")
            self.click(ROW_CONNECT)
            receiver.wait_event("control", "connect", timeout=10)
            exit_seconds, status = windowwatch.seconds_to_exit(self.run_)
        log = self.run_.log()
        print(f"{label}: sent {figures['sent']} datagrams from {figures['sources']} addresses in "
              f"{figures['seconds']} s; honest row kept: {kept}; typed text showed {typed_during:.2f} s (during), "
              f"{typed_after:.2f} s (after); GUI thread busy {busy:.1%} 2-7 s after; RSS "
              f"{rss_before} -> {rss_after} kB; exit {exit_seconds:.2f} s after SIGTERM; "
              f"log {len(log.splitlines())} lines", flush=True)
        for line in log.splitlines():
            if "discovery:" in line or "receiver list:" in line:
                print("  " + line, flush=True)
        self.assertEqual(status, 0, self.run_.stderr()[-3000:])
        self.assertIn("exit requested by signal", log)
        self.assertLess(exit_seconds, EXIT_SECONDS)
        self.assertLess(busy, 0.5)
        self.assertLess(rss_after - rss_before, RSS_GROWTH_KB)
        return log

    def test_one_stranger_floods_names(self):
        self.check_flood("one-address", ["--from", STRANGER])

    def test_thousands_of_forged_addresses(self):
        log = self.check_flood("forged", ["--forge", "198.19.0.0", "--sources", "3000"])
        # The list was full: said in the log, once per sweep, not once per reply.
        dropped = [line for line in log.splitlines() if "receiver list: full" in line]
        self.assertTrue(dropped)
        self.assertLessEqual(len(dropped), 4)

    def test_listed_receiver_keeps_its_row(self):
        """200 forged addresses without pause: the list stays full of strangers, and the honest
        receiver, listed before the flood and answering every query, keeps its row (the first)
        through the sweeps: a row once lost could not come back while the flood goes on."""
        with FakeReceiver({"discovery": {"name": "Room-1"}}, self.rig.pair) as receiver:
            self.start_on_list(receiver)
            flood = self.start_flood("--forge", "198.19.0.0", "--sources", "200",
                                     seconds=procs.patient(LONG_FLOOD_SECONDS + 10))
            began = time.monotonic()
            time.sleep(2)
            busy = windowwatch.busy_fraction(self.run_.pid, 5)
            # Two sweeps in the flood, each with the list full (strangers' replies dropped).
            procs.wait_for(lambda: self.run_.log().count("receiver list: full") >= 2, LONG_FLOOD_SECONDS,
                           interval=0.5, what="two sweeps of a full list")
            checked = time.monotonic() - began
            kept = self.first_row() == self.honest_row
            self.save_shot("listed-kept")
            flooding = flood.poll() is None
            flood.terminate()
            figures = self.flood_figures(flood)
            answers = len(receiver.events("discovery", "reply"))
        print(f"listed receiver: sent {figures['sent']} datagrams from {figures['sources']} addresses in "
              f"{figures['seconds']} s; receiver answered {answers} times; honest row first {checked:.1f} s "
              f"into the flood: {kept}; GUI thread busy {busy:.1%} 2-7 s into the flood", flush=True)
        for line in self.run_.log().splitlines():
            if "discovery:" in line or "receiver list:" in line:
                print("  " + line, flush=True)
        self.assertTrue(flooding, "the flood ended before the check")
        self.assertTrue(kept, "the honest receiver's row went in the flood")
        self.assertLess(busy, 0.5)

    def test_sigterm_during_a_flood(self):
        with FakeReceiver({"discovery": {"name": "Room-1"}}, self.rig.pair) as receiver:
            self.start_on_list(receiver)
            flood = self.start_flood("--forge", "198.19.0.0", "--sources", "3000")
            time.sleep(2)
            exit_seconds, status = windowwatch.seconds_to_exit(self.run_)
            self.flood_figures(flood)
        print(f"exit {exit_seconds:.2f} s after SIGTERM in a flood", flush=True)
        self.assertEqual(status, 0, self.run_.stderr()[-3000:])
        self.assertIn("exit requested by signal", self.run_.log())
        self.assertLess(exit_seconds, EXIT_SECONDS)


if __name__ == "__main__":
    unittest.main(verbosity=2)
