"""The mirror-state channel against the fake receiver's TCP 52030, through
mirrorstate_probe: timed keywords (one of them split over two segments), unknown text, and
deleting the manager with and without a receiver; loopback addresses of this run only
(drawn at random, so that suites running at once do not meet)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig import loopback  # noqa: E402
from rig.probes import Probe  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402

RECEIVER = loopback.random_address()
NOBODY = loopback.random_address()


class MirrorStateTest(unittest.TestCase):
    def test_keywords_from_the_receiver(self):
        script = {"mirror_state": {"pushes": [
            {"at": 0.2, "raw": "hello stop_mirror"},
            {"at": 0.5, "raw": "PAUSE_MIRROR"},
            {"at": 0.9, "raw": "RESUME_MIRROR"},
            {"at": 1.3, "raw": "STOP_MIRROR", "split_at": [4], "gap": 1.0},
            {"at": 2.8, "raw": "DISCONNECT_MIRROR"},
        ]}}
        with FakeReceiver(script, bind=RECEIVER) as receiver:
            probe = Probe("mirrorstate_probe", ["--ip", RECEIVER, "--seconds", "3.6"])
            events = probe.finish(timeout=20)
            sent = receiver.events("mirror_state", "sent")
        # The initial words, then one line per change; the lower-case text changes nothing.
        self.assertEqual([(e.name, e.rest) for e in events if e.name != "deleted"],
                         [("mirrorRunning", "1"), ("mirrorState", "0"),
                          ("mirrorState", "3"), ("signal_resume_mirror", "1"),
                          ("mirrorRunning", "0"), ("mirrorState", "2")], events)
        # The split really reached the PC as two segments, 1 s apart.
        parts = [bytes.fromhex(e["data_hex"]) for e in sent]
        self.assertIn(b"STOP", parts)
        self.assertIn(b"_MIRROR", parts)
        stop_parts = [e for e in sent if bytes.fromhex(e["data_hex"]) in (b"STOP", b"_MIRROR")]
        self.assertGreater(stop_parts[1]["t"] - stop_parts[0]["t"], 0.8)
        # Found once, when its second half arrived: 1.4 s after the resume, not with its
        # first half 0.4 s after it (the middle leaves half a second either way for a busy
        # machine's late reads).
        resume = probe.named("signal_resume_mirror")[0].t
        stopped = probe.named("mirrorRunning", "0")[0].t
        self.assertGreater(stopped - resume, 0.9)
        # Deleting does not wait for anything (a blocked thread would hold it for seconds).
        self.assertLess(self.deleted_ms(probe), 3000)

    def test_no_receiver_listening(self):
        probe = Probe("mirrorstate_probe", ["--ip", NOBODY, "--seconds", "0.5"])
        events = probe.finish(timeout=20)
        self.assertEqual([(e.name, e.rest) for e in events if e.name != "deleted"],
                         [("mirrorRunning", "1"), ("mirrorState", "0")])
        self.assertLess(self.deleted_ms(probe), 3000)

    def deleted_ms(self, probe):
        deleted = probe.named("deleted")
        self.assertEqual(len(deleted), 1, probe.events)
        return int(deleted[0].rest.split()[1])


if __name__ == "__main__":
    unittest.main()
