"""The server-information request in the rig: serverinfo_probe in the PC namespace against
the fake receiver's command port in the receiver namespace."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig import netns  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402

PROBE = os.path.join(os.environ.get("TVC_BUILD_DIR", "build"), "tests", "tools", "serverinfo_probe")
REQUEST = b"getServerInfo\r\n1\r\n\r\n"

CASES = [
    # name, command_port options (None: nothing listens), address, expected lines, the
    # exchange's time window in ms: well before the 4 s time-out, or after it (a busy machine
    # may be late by a second or two)
    ("quoted feature", {"name": "Room-1", "feature": "100040"}, netns.RX_ADDR,
     ["name: Room-1", "feature: 100040"], (0, 3000)),
    ("feature inside quotes inside the string", {"name": "Room-1", "feature": "\"240\""}, netns.RX_ADDR,
     ["name: Room-1", "feature: 240"], (0, 3000)),
    # A bare number is no feature text: read as the empty text (no feature bits).
    ("unquoted feature", {"name": "Room-1", "feature": "100040", "feature_quoted": False}, netns.RX_ADDR,
     ["name: Room-1", "feature: "], (0, 3000)),
    ("reply split in three segments", {"name": "Room-1", "feature": "40", "split_at": [5, 19],
                                       "split_delay_ms": 400}, netns.RX_ADDR,
     ["name: Room-1", "feature: 40"], (700, 3000)),
    ("reply after the time-out", {"reply_delay_ms": 5000, "close_after_reply": False}, netns.RX_ADDR,
     ["failure: no reply"], (3900, 6000)),
    ("reply with trailing text", {"server_info_reply": '{"name":"R","feature":"40"}OK'}, netns.RX_ADDR,
     ["failure: the reply is not a server-information object"], (0, 3000)),
    ("no listener", None, netns.RX_ADDR, ["failure: no connection"], (0, 3000)),
    ("nobody at the address", None, "198.18.0.77", ["failure: no connection"], (3900, 6000)),
]


class ServerInfoProbeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pair = netns.NetnsPair().create()

    @classmethod
    def tearDownClass(cls):
        cls.pair.destroy()

    def run_probe(self, address):
        """(exit status, output lines, the exchange's own time in ms: the probe's start, slow
        on a busy machine, left out)."""
        out = self.pair.run("pc", [PROBE, "--ip", address], capture_output=True, text=True, timeout=30)
        lines = [line for line in out.stdout.splitlines() if not line.startswith("elapsed_ms")]
        elapsed = [int(line.split()[1]) for line in out.stdout.splitlines() if line.startswith("elapsed_ms")]
        self.assertEqual(len(elapsed), 1, out.stdout)
        return out.returncode, lines, elapsed[0]

    def test_cases(self):
        for name, options, address, expected, (low, high) in CASES:
            with self.subTest(name):
                receiver = FakeReceiver({"command_port": options}, self.pair) if options is not None else None
                try:
                    if receiver:
                        receiver.start()
                    status, lines, elapsed = self.run_probe(address)
                    self.assertEqual(lines, expected)
                    self.assertEqual(status, 0 if expected[0].startswith("name") else 1)
                    self.assertTrue(low <= elapsed <= high, f"{elapsed:.0f} ms not in [{low}, {high}]")
                    if receiver:
                        requests = receiver.wait_event("command_port", "request")
                        self.assertEqual([bytes.fromhex(r["data_hex"]) for r in requests], [REQUEST])
                finally:
                    if receiver:
                        receiver.cleanup()


if __name__ == "__main__":
    unittest.main()
