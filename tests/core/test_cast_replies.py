"""The whole program against a receiver that answers DESCRIBE after the cast session's 2 s wait
for it, and answers one request at a time, so that the replies to the SETUPs sent meanwhile queue
behind the late one. Connected by typed address, Share:
- refused 2.5 s late: no video connection and no picture at the receiver after the refusal came
  (nor before: the video SETUP's answer queues behind it), nothing more asked at the cast port, the
  ready page back, the refusal in the log and no success;
- allowed 3 s late: the cast has pictures and sound, the sound at the data port that the audio
  SETUP's own reply names.
Figures are printed (ctest -V)."""
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from tvcprogram import SHARE, ProgramTestCase  # noqa: E402
from rig import procs  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402

RECEIVER = "198.18.0.2"
AUDIO_PORT = 51100
# A wrong cast shows at the receiver within a second of the video SETUP's answer: this long
# after the session's end, its figures are printed. What the test asserts is final by then: a
# session that has closed its cast port's connection asks nothing more and starts no sender.
WRONG_CAST_SECONDS = 3.0


def script(describe, delay):
    """A receiver that lets this PC cast with sound, answering DESCRIBE `describe` delay seconds
    late."""
    return {
        "command_port": {"name": "Room-1", "feature": "100000"},
        "control": {"heartbeat": "on", "pushes": [
            {"at": 0.3, "lines": [{"castMode": 1, "castState": 1, "multiScreen": 1, "mirrorMode": 1}]}]},
        "rtsp": {"describe": describe, "audio_data_port": AUDIO_PORT, "audio_control_port": AUDIO_PORT + 1,
                 "delays": {"DESCRIBE": delay}},
        "video": {}, "audio": {"port": AUDIO_PORT}, "reverse_control": {}, "mirror_state": {},
    }


class CastRepliesTest(ProgramTestCase):

    def methods(self, receiver):
        return [r["method"] for r in receiver.events("rtsp", "request")]

    def test_describe_refused_late(self):
        with FakeReceiver(script("deny", 2.5), self.rig.pair) as receiver, self.start():
            self.connect(receiver, RECEIVER)
            ready = self.settled_state_rows()
            self.click(SHARE)
            refusal = receiver.wait_event("rtsp", "replied", timeout=15)[0]
            self.assertEqual(refusal["method"], "DESCRIBE")
            try:
                # The session's end closes the cast port's connection.
                receiver.wait_event("rtsp", "closed", timeout=10)
            except TimeoutError:
                pass  # what came is printed, then found wanting
            time.sleep(WRONG_CAST_SECONDS)
            connections = [c for c in receiver.events("video", "connected") if c["t"] > refusal["t"]]
            frames = [f for f in receiver.events("video", "frame") if f["mono"] > refusal["mono"]]
            methods = self.methods(receiver)
            print(f"refused late: cast requests {methods}; "
                  f"stream connections after it {len(connections)} (in all "
                  f"{len(receiver.events('video', 'connected'))}); pictures after it {len(frames)}", flush=True)
            self.assertEqual(connections, [])
            self.assertEqual(frames, [])
            self.assertEqual(receiver.events("video", "connected"), [])
            # The video SETUP went out when DESCRIBE's wait ended, before the refusal came; nothing
            # after it, TEARDOWN included.
            self.assertEqual(methods, ["DESCRIBE", "SETUP"])
            self.wait_state_rows(ready, 15, what="the ready page after the refusal")
            procs.wait_for(lambda: self.run_.said("refused the cast after the wait") or None, 10,
                           what="the refusal in the log")
            self.assertFalse(self.run_.said("the mirror success"))

    def test_describe_allowed_late(self):
        with FakeReceiver(script("allow", 3.0), self.rig.pair) as receiver, self.start():
            self.connect(receiver, RECEIVER)
            shared = time.monotonic()
            self.click(SHARE)
            receiver.wait_event("video", "frame", count=30, timeout=30)
            pictures = time.monotonic()
            try:
                procs.wait_for(lambda: len(receiver.events("audio", "packet")) >= 50 or None, 10,
                               what="sound at the audio data port")
            except TimeoutError:
                pass  # what came is printed, then found wanting
            packets = receiver.events("audio", "packet")
            frames = receiver.events("video", "frame")
            setups = [r for r in receiver.events("rtsp", "request") if r["method"] == "SETUP"]
            print(f"allowed late: first pictures {pictures - shared:.1f} s after Share; {len(frames)} pictures, "
                  f"{len(packets)} sound packets at port {AUDIO_PORT}; cast requests "
                  f"{[m for m in self.methods(receiver) if m != 'OPTIONS']}", flush=True)
            self.assertEqual(len(setups), 2)
            self.assertGreaterEqual(len(packets), 50)
            # AAC-ELD access units behind the 12-byte header, from this PC.
            self.assertTrue(all(p["length"] > 12 for p in packets))


if __name__ == "__main__":
    unittest.main(verbosity=2)
