"""Network facts against the real tools in the rig's "pc" namespace: this PC's address and
MAC through the real `ip`, the address map from a recording `nmcli` fake, and the network
observer emitting once at start, then once per change and never otherwise."""
import json
import os
import queue
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig import netns, procs  # noqa: E402
from rig.env import PrivateHome  # noqa: E402
from rig.fakebin import FakeTools  # noqa: E402

PROBE = os.path.join(os.environ.get("TVC_BUILD_DIR", "build"), "tests", "tools", "netfacts_probe")
NMCLI_ARGS = ["connection", "show", "--active"]
HEADER = "NAME                UUID                                  TYPE      DEVICE  \n"
POLL_MS = 200


def active(*rows):
    """nmcli's table of active connections; rows are (name, type, device)."""
    lines = [HEADER]
    for i, (name, kind, device) in enumerate(rows):
        uuid = f"3c1e9a4f-6d2b-3f3e-9c77-2f0d3a1b5e{i:02d}"
        lines.append(f"{name:<18}  {uuid}  {kind:<8}  {device}\n")
    return [{"tool": "nmcli", "args": NMCLI_ARGS, "stdout": "".join(lines)}]


class LineReader:
    """Collects a process's output lines on a thread, so the test can wait with a limit."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for line in stream:
            self.lines.put(line)

    def next(self, timeout):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None


class NetworkFactsTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.access(PROBE, os.X_OK), f"{PROBE} is not built")
        self.pair = netns.NetnsPair().create()
        self.addCleanup(self.pair.destroy)
        self.home = PrivateHome()
        self.addCleanup(self.home.cleanup)
        self.fakes = FakeTools(["nmcli"])
        self.addCleanup(self.fakes.cleanup)
        self.env = self.fakes.env(self.home.env())
        self.link = self.pair.links["pc"]

    def probe(self, *args, path=None):
        # `ip netns exec` itself is found on the full PATH; the probe may get a shorter one.
        argv = [PROBE, *args] if path is None else ["/usr/bin/env", f"PATH={path}", PROBE, *args]
        out = self.pair.run("pc", argv, env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        return dict(line.split("=", 1) for line in out.stdout.splitlines())

    def test_address_and_mac_through_the_real_ip(self):
        link = json.loads(self.pair.run("pc", ["ip", "-j", "link", "show", "dev", self.link],
                                        capture_output=True, text=True, check=True).stdout)[0]
        facts = self.probe("runtime")
        self.assertEqual(facts["ip"], netns.PC_ADDR)
        self.assertEqual(facts["mac"], link["address"])

    def test_without_ip_both_facts_are_unknown(self):
        facts = self.probe("runtime", path=self.fakes.bin_dir)
        self.assertEqual(facts, {"ip": "UNKNOWN IP", "mac": "UNKNOWN IP"})

    def test_link_map_from_nmcli(self):
        cases = [
            ([], "000", {}, ""),
            ([("Wired connection 1", "ethernet", self.link)], "100", {"1": netns.PC_ADDR}, ""),
            # A Wi-Fi connection whose interface Qt does not see: the key is there, empty.
            ([("Wired connection 1", "ethernet", self.link), ("Office Wi-Fi", "wifi", "wlan0")],
             "110", {"1": netns.PC_ADDR, "2": ""}, "Office Wi-Fi"),
            ([("Mobile", "gsm", "cdc-wdm0")], "001", {"3": ""}, ""),
        ]
        for rows, kinds, expected, wifi in cases:
            with self.subTest(rows=rows):
                self.fakes.set_responses(active(*rows) if rows else [])
                facts = self.probe("map")
                self.assertEqual(facts["kinds"], kinds)
                self.assertEqual(json.loads(facts["map"]), expected)
                self.assertEqual(facts["wifi"], wifi)
        # The tool is run directly with its arguments, never through a shell command line.
        calls = self.fakes.calls("nmcli")
        self.assertTrue(calls)
        self.assertTrue(all(call == ["nmcli", *NMCLI_ARGS] for call in calls), calls)

    def test_observer_emits_once_per_change(self):
        wired = ("Wired connection 1", "ethernet", self.link)
        self.fakes.set_responses(active(wired))
        proc = self.pair.popen("pc", [PROBE, "observe", "--interval", str(POLL_MS)], env=self.env,
                               stdout=subprocess.PIPE, text=True)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(procs.stop, proc)
        reader = LineReader(proc.stdout)

        def emission(within):
            began = time.monotonic()
            line = reader.next(procs.patient(within))
            self.assertIsNotNone(line, f"no emission within {time.monotonic() - began:.1f} s")
            return json.loads(line)["map"]

        def quiet():
            # Silence must mean "no change", not "not looking": wait until the observer has
            # run nmcli for two more whole polls (and started a third), however slow the
            # fake tool starts on this machine.
            polls_before = len(self.fakes.calls("nmcli"))
            deadline = time.monotonic() + procs.patient(10)
            while len(self.fakes.calls("nmcli")) < polls_before + 3:
                self.assertLess(time.monotonic(), deadline, "the observer stopped polling")
                self.assertIsNone(reader.next(0.1), "emission without a change")

        self.assertEqual(emission(10), {"1": netns.PC_ADDR})
        quiet()

        self.fakes.set_responses(active(wired, ("Mobile", "gsm", "cdc-wdm0")))
        self.assertEqual(emission(10), {"1": netns.PC_ADDR, "3": ""})
        quiet()

        # An address change alone (nmcli says the same): the last address of the link wins.
        self.pair.add_address("pc", "198.18.0.7")
        self.assertEqual(emission(10), {"1": "198.18.0.7", "3": ""})
        quiet()

        self.fakes.set_responses([])
        self.assertEqual(emission(10), {})
        quiet()


if __name__ == "__main__":
    unittest.main(verbosity=2)
