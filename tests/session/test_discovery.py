"""Receiver discovery in the rig: discovery_probe in the PC namespace, the fake receiver's
discovery service in the receiver namespace, and a raw packet listener on the receiver's
link that sees every query as it arrives (below any socket).

One run of about 15 s covers: the first query at once, then one burst every 4 s to
255.255.255.255 and to the link's broadcast address, each exactly the 50-byte query;
replies reported by the probe, at most one record per address in a batch (the newest); a
receiver that stops answering no longer reported; no query while paused; replies that arrived
during the pause reported right after it."""
import json
import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig import netns, procs  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402

BUILD = os.environ.get("TVC_BUILD_DIR", "build")
PROBE = os.path.join(BUILD, "tests", "tools", "discovery_probe")
LISTENER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools",
                        "raw_udp_listener.py")
SECOND_RX = "198.18.0.3"
THIRD_RX = "198.18.0.4"
QUERY = struct.pack(">5I", 0, 0, 0, 13, 0) + b"FindNimbraBox" + bytes(17)
PAUSE_AT, RESUME_AT, RUN_FOR = 9.0, 13.0, 15.0


def bursts(packets, gap=0.5):
    """Groups packets that left together (one query burst) by their arrival times."""
    groups = []
    for packet in packets:
        if groups and packet["t"] - groups[-1][-1]["t"] < gap:
            groups[-1].append(packet)
        else:
            groups.append([packet])
    return groups


def read_batches(stdout):
    """[(ms, [name|ip|sn, ...])] and the pause marks from the probe's output."""
    batches, marks = [], {}
    for line in stdout.splitlines():
        if line.startswith("# batch "):
            batches.append((int(line.split()[2]), []))
        elif line.startswith("# "):
            word, ms = line[2:].split()
            marks.setdefault(word, []).append(int(ms))
        elif batches:
            batches[-1][1].append(line)
    return batches, marks


class DiscoveryTest(unittest.TestCase):
    def test_discovery_loop(self):
        script = {"discovery": {"receivers": [
            {"name": "Room-1", "feature": "100040", "push_every_s": 1.0},
            # Each pass sends two datagrams (both broadcast addresses reach the receiver),
            # so four answers are the first two passes.
            {"name": "Room-2", "feature": "40", "from": SECOND_RX, "answer_queries": 4},
            # Two replies back to back for every query: one read takes both, and hands on
            # only the newer.
            {"name": "Room-3", "from": THIRD_RX, "replies": ["a:Room-3-old:x:y:z:sn=1", "a:Room-3:x:y:z:sn=2"]},
        ]}}
        with netns.NetnsPair() as pair, tempfile.TemporaryDirectory() as tmp:
            pair.add_address("rx", SECOND_RX)
            pair.add_address("rx", THIRD_RX)
            capture = os.path.join(tmp, "capture.jsonl")
            listener = pair.popen("rx", [sys.executable, LISTENER, "--interface", pair.links["rx"],
                                         "--port", "48689", "--seconds", str(RUN_FOR + 5), "--out", capture])
            try:
                procs.wait_for(lambda: os.path.exists(capture) and os.path.getsize(capture) > 0, 10,
                               what="the raw listener")
                with FakeReceiver(script, pair) as receiver:
                    launched = time.time()
                    probe = pair.run("pc", [PROBE, "--seconds", str(RUN_FOR), "--pause-at", str(PAUSE_AT),
                                            "--resume-at", str(RESUME_AT)],
                                     capture_output=True, text=True, timeout=RUN_FOR + 20)
                    self.assertEqual(probe.returncode, 0, probe.stderr)
                    replies = receiver.events("discovery", "reply")
            finally:
                procs.stop(listener)
            with open(capture, encoding="utf-8") as f:
                packets = [p for p in map(json.loads, f) if "src" in p and p["src"] == netns.PC_ADDR]

        batches, marks = read_batches(probe.stdout)
        self.assertTrue(packets, "no query reached the receiver's link")
        groups = bursts(packets)
        times = [group[0]["t"] for group in groups]
        # The first query leaves as discovery starts (not a 4 s interval later, though a busy
        # machine may take a while to start the probe); it anchors the probe's clock.
        self.assertLess(times[0] - launched, 3.0, f"first query {times[0] - launched:.2f} s after the launch")
        base = times[0] - marks["started"][0] / 1000.0
        paused_at = base + marks["paused"][0] / 1000.0
        resumed_at = base + marks["resumed"][0] / 1000.0

        # Every query: exactly the 50-byte datagram, to port 48689.
        for packet in packets:
            self.assertEqual(bytes.fromhex(packet["payload_hex"]), QUERY)
            self.assertEqual(packet["dport"], 48689)

        # One burst per query pass: the limited broadcast and the link's broadcast address.
        for group in groups:
            self.assertEqual(sorted(p["dst"] for p in group), sorted(["255.255.255.255", netns.BROADCAST]), group)
        # Every 4 s: never sooner, and late by a second at most on a busy machine.
        running_gaps = [b - a for a, b in zip(times, times[1:]) if b < paused_at or a > resumed_at]
        self.assertTrue(running_gaps)
        for gap in running_gaps:
            self.assertTrue(3.95 <= gap <= 5.0, f"query interval {gap:.3f} s")
        # Paused: no query from the pause until the resume (the probe's marks are placed on the
        # packets' clock to within the first query's delay); the first pass after it queries.
        self.assertFalse([t for t in times if paused_at + 0.5 < t < resumed_at - 0.5])
        after = [t for t in times if t >= resumed_at - 0.5]
        self.assertTrue(after and after[0] - resumed_at < 1.0, "no query right after the resume")

        # Replies appear as name|ip|sn records.
        records = [r for _, batch in batches for r in batch]
        self.assertIn(f"Room-1|{netns.RX_ADDR}|100040", records)
        self.assertIn(f"Room-2|{SECOND_RX}|40", records)
        self.assertTrue(set(records) <= {f"Room-1|{netns.RX_ADDR}|100040", f"Room-2|{SECOND_RX}|40",
                                         f"Room-3-old|{THIRD_RX}|1", f"Room-3|{THIRD_RX}|2"}, records)
        # One record per address in a batch: the newest reply of each sender.
        for _, batch in batches:
            addresses = [r.split("|")[1] for r in batch]
            self.assertEqual(len(addresses), len(set(addresses)), batch)
        newer = [b for _, b in batches if f"Room-3|{THIRD_RX}|2" in b]
        older = [b for _, b in batches if f"Room-3-old|{THIRD_RX}|1" in b]
        self.assertTrue(newer)
        self.assertLess(len(older), len(newer), batches)
        # Room-2 answered two queries only: nothing of it after the third query.
        third_query_ms = (times[2] - base) * 1000
        late = [r for ms, batch in batches if ms > third_query_ms + 300 for r in batch]
        self.assertTrue(late)
        self.assertNotIn(f"Room-2|{SECOND_RX}|40", late)
        # Nothing reported while paused; the replies pushed meanwhile come in the first
        # batch after the resume, as one record of their sender.
        pause_ms, resume_ms = marks["paused"][0], marks["resumed"][0]
        self.assertFalse([ms for ms, _ in batches if pause_ms + 1000 < ms < resume_ms])
        pushed_during_pause = [r for r in replies if r["pushed"] and paused_at + 0.1 < r["t"] < resumed_at - 0.1]
        self.assertGreaterEqual(len(pushed_during_pause), 2)
        first_after = next(batch for ms, batch in batches if ms >= resume_ms)
        self.assertEqual(first_after.count(f"Room-1|{netns.RX_ADDR}|100040"), 1, first_after)


if __name__ == "__main__":
    unittest.main()
