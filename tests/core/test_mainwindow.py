"""Runs tst_mainwindow (the main window's first form, built for real) inside the rig: its
discovery broadcasts in the "pc" namespace and the fake receiver answers from "rx"; its
network observer reads a recording nmcli fake."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tvcprogram import BUILD, SYSTEM_PATH  # noqa: E402
from rig import netns  # noqa: E402
from rig.env import PrivateHome  # noqa: E402
from rig.fakebin import FakeTools  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402

TEST = os.path.join(BUILD, "tests", "bin", "tst_mainwindow")


def nmcli_listing(link):
    header = "NAME                UUID                                  TYPE      DEVICE  \n"
    rows = [("Wired connection 1", "ethernet", link), ("Office <b>Wi-Fi</b>", "wifi", "wlan0")]
    return header + "".join(f"{name:<18}  3c1e9a4f-6d2b-3f3e-9c77-2f0d3a1b5e{i:02d}  {kind:<8}  {dev}\n"
                            for i, (name, kind, dev) in enumerate(rows))


class MainWindowTest(unittest.TestCase):
    def test_main_window(self):
        self.assertTrue(os.access(TEST, os.X_OK), f"{TEST} is not built")
        with netns.NetnsPair() as pair, PrivateHome() as home, \
                FakeReceiver({"discovery": {"name": "Room-1", "answer_queries": 1}}, pair) as receiver:
            # The wi-fi row names an interface the namespace does not have: its key is
            # there with no address, after the wired one.
            rules = [{"tool": "nmcli", "args": ["connection", "show", "--active"],
                      "stdout": nmcli_listing(pair.links["pc"])}]
            with FakeTools(["nmcli"], rules) as fakes:
                env = fakes.env(home.env())
                env["PATH"] = fakes.bin_dir + os.pathsep + SYSTEM_PATH
                env["QT_QPA_PLATFORM"] = "offscreen"
                out = pair.run("pc", [TEST], env=env, capture_output=True, text=True, timeout=120)
            self.assertEqual(out.returncode, 0, out.stdout[-6000:] + out.stderr[-3000:])
            self.assertTrue(receiver.events("discovery", "reply"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
