"""Receiver discovery in the rig: discovery_probe in the PC namespace, the fake receiver's
discovery service in the receiver namespace, and a raw packet listener on the receiver's
link that sees every query as it arrives (below any socket).

One run covers: the first query at once, then one burst every 4 s to 255.255.255.255 and to
the link's broadcast address, each exactly the 50-byte query; replies reported by the probe,
at most one record per address in a batch (the newest); a receiver that stops answering no
longer reported; no query while paused; replies that arrived during the pause reported right
after it. The test pauses and resumes discovery once it has seen what must come before, so
a busy machine only makes the run longer."""
import json
import os
import struct
import subprocess
import sys
import tempfile
import threading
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
ROOM_1 = f"Room-1|{netns.RX_ADDR}|100040"
# Discovery queries every 4 s: the pause lasts past the next query's time by this much.
PERIOD, PAUSE_PAST_PERIOD = 4.0, 0.5
# The probe's and the listener's own limit: they end with the test long before.
BOUND_SECONDS = 600
# The probe's marks on the wall clock: to whole milliseconds.
MARK_SLACK = 0.05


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
    """[(ms, [name|ip|sn, ...])] and the marks ("# epoch", "# started", "# paused", ...) from
    the probe's output."""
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


def read_queries(capture):
    """The queries from the PC that the raw listener has written so far."""
    if not os.path.exists(capture):
        return []
    with open(capture, encoding="utf-8") as f:
        lines = [line for line in f if line.endswith("\n")]
    return [p for p in map(json.loads, lines) if "src" in p and p["src"] == netns.PC_ADDR]


class ProbeOutput:
    """The probe's standard output, read as it comes (its clock on the wall clock once it
    has printed its "# epoch")."""

    def __init__(self, proc):
        self.text = ""
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._pump, args=(proc.stdout,), daemon=True)
        self._reader.start()

    def _pump(self, stream):
        for line in stream:
            with self._lock:
                self.text += line

    def read(self):
        with self._lock:
            return read_batches(self.text)

    def wall(self, ms):
        """A time of the probe's clock (ms since its start) on the wall clock."""
        return (self.read()[1]["epoch"][0] + ms) / 1000.0

    def mark(self, word):
        marks = self.read()[1]
        return marks[word][0] if word in marks and "epoch" in marks else None

    def batches_after(self, t):
        return [batch for ms, batch in self.read()[0] if self.wall(ms) > t]

    def join(self, timeout):
        self._reader.join(timeout)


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
                                         "--port", "48689", "--seconds", str(BOUND_SECONDS), "--out", capture])
            try:
                procs.wait_for(lambda: os.path.exists(capture) and os.path.getsize(capture) > 0, 10,
                               what="the raw listener")
                with FakeReceiver(script, pair) as receiver:
                    replies, output = self.run_probe(pair, receiver, capture, os.path.join(tmp, "probe.log"))
            finally:
                procs.stop(listener)
            packets = read_queries(capture)

        batches, marks = output.read()
        self.assertTrue(packets, "no query reached the receiver's link")
        groups = bursts(packets)
        times = [group[0]["t"] for group in groups]
        paused_at, resumed_at = output.wall(marks["paused"][0]), output.wall(marks["resumed"][0])
        started_at = output.wall(marks["started"][0])
        print("queries", [round(t - started_at, 2) for t in times], "paused", round(paused_at - started_at, 2),
              "resumed", round(resumed_at - started_at, 2), "(s after discovery started)")
        # The first query leaves as discovery starts, not when a first 4 s would be over.
        first = times[0] - started_at
        self.assertLess(first, PERIOD, f"first query {first:.2f} s after discovery started")

        # Every query: exactly the 50-byte datagram, to port 48689.
        for packet in packets:
            self.assertEqual(bytes.fromhex(packet["payload_hex"]), QUERY)
            self.assertEqual(packet["dport"], 48689)

        # One burst per query pass: the limited broadcast and the link's broadcast address.
        for group in groups:
            self.assertEqual(sorted(p["dst"] for p in group), sorted(["255.255.255.255", netns.BROADCAST]), group)
        # Every 4 s: never sooner (the kernel's arrival stamps), none skipped, and the pace is
        # its fastest gap: a busy machine may wake discovery late for a pass, not for every one.
        running_gaps = [b - a for a, b in zip(times, times[1:]) if b < paused_at or a > resumed_at]
        self.assertGreaterEqual(len(running_gaps), 2, times)
        self.assertTrue(all(3.95 <= gap < 2 * PERIOD for gap in running_gaps), running_gaps)
        self.assertLess(min(running_gaps), PERIOD + 0.5, running_gaps)
        # Paused: no query from the pause until the resume, though one fell due (the pause
        # takes effect at discovery's next pass); the first pass after it queries, not a
        # period later.
        last_before = max(t for t in times if t < resumed_at - MARK_SLACK)
        self.assertGreater(resumed_at - last_before, PERIOD + PAUSE_PAST_PERIOD)
        self.assertFalse([t for t in times if paused_at + 0.5 < t < resumed_at - MARK_SLACK])
        after = [t for t in times if t >= resumed_at - MARK_SLACK]
        self.assertTrue(after and after[0] - resumed_at < PERIOD / 2, "no query right after the resume")

        # Replies appear as name|ip|sn records.
        records = [r for _, batch in batches for r in batch]
        self.assertIn(ROOM_1, records)
        self.assertIn(f"Room-2|{SECOND_RX}|40", records)
        self.assertTrue(set(records) <= {ROOM_1, f"Room-2|{SECOND_RX}|40",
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
        late = [r for batch in output.batches_after(times[2] + 0.3) for r in batch]
        self.assertTrue(late)
        self.assertNotIn(f"Room-2|{SECOND_RX}|40", late)
        # Nothing reported while paused; the replies pushed meanwhile come in the first
        # batch after the resume, as one record of their sender.
        pause_ms, resume_ms = marks["paused"][0], marks["resumed"][0]
        self.assertFalse([ms for ms, _ in batches if pause_ms + 1000 < ms < resume_ms])
        pushed_during_pause = [r for r in replies if r["pushed"] and paused_at + 0.1 < r["t"] < resumed_at - 0.1]
        self.assertGreaterEqual(len(pushed_during_pause), 2)
        first_after = next(batch for ms, batch in batches if ms >= resume_ms)
        self.assertEqual(first_after.count(ROOM_1), 1, first_after)

    def run_probe(self, pair, receiver, capture, log):
        """Runs discovery: three query passes and a batch after the third, then the pause
        until a query has fallen due and Room-1 has pushed twice, then the resume until its
        query and first batch. Returns the receiver's replies and the probe's output."""
        with open(log, "w") as err:
            probe = pair.popen("pc", [PROBE, "--seconds", str(BOUND_SECONDS)], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=err, text=True)
        output = ProbeOutput(probe)

        def tell(command):
            probe.stdin.write(command + "\n")
            probe.stdin.flush()
            return output.wall(procs.wait_for(lambda: output.mark(command + "d"), 5,
                                              what=f"the probe's {command} mark"))

        def query_times():
            return [group[0]["t"] for group in bursts(read_queries(capture))]

        def pushed(since):
            # Sent at least a moment before now: in the socket before what the test does next.
            return [r for r in receiver.events("discovery", "reply")
                    if r["pushed"] and since < r["t"] < time.time() - 0.1]

        try:
            third = procs.wait_for(lambda: (query_times()[2:3] or [None])[0], 3 * PERIOD,
                                   what="the third query pass")
            procs.wait_for(lambda: output.batches_after(third + 0.3), 2, what="a batch after the third query")
            paused_at = tell("pause")
            procs.wait_for(lambda: time.time() > max(query_times()) + PERIOD + PAUSE_PAST_PERIOD
                           and len(pushed(paused_at + 0.1)) >= 2, PERIOD + 3,
                           what="a query due and two pushes during the pause")
            resumed_at = tell("resume")
            procs.wait_for(lambda: [t for t in query_times() if t >= resumed_at - MARK_SLACK], 2,
                           what="the query after the resume")
            procs.wait_for(lambda: output.batches_after(resumed_at - MARK_SLACK), 2,
                           what="the first batch after the resume")
            replies = receiver.events("discovery", "reply")
            probe.stdin.close()
            self.assertEqual(probe.wait(procs.patient(10)), 0, open(log).read()[-3000:])
            output.join(10)
        finally:
            procs.stop(probe)
            for stream in (probe.stdin, probe.stdout):
                if not stream.closed:
                    stream.close()
        return replies, output


if __name__ == "__main__":
    unittest.main()
