"""The video sender (video_sender_probe) against the fake receiver's video service, in the
rig's private network namespaces, capturing a private Xvfb: the framed stream, its
timestamps and frame rate, safe mode, pause, and the status codes 303 and 304."""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig import netns, procs  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402
from rig.xvfb import Xvfb  # noqa: E402

BUILD = os.environ.get("TVC_BUILD_DIR", "build")
PROBE = os.path.join(BUILD, "tests", "tools", "video_sender_probe")
# The fractions of a second a timestamp can carry: whole milliseconds in units of 2^-32 s.
FRACTIONS = {int(ms * 1000 * 4294967296.0 * 1e-6) for ms in range(1000)}
# The pace is judged over this long from a second after the first picture, with at least
# this many pictures in it or after it.
PACE_SECONDS, PACE_PICTURES = 10.0, 40


def parse_events(stdout):
    events = []
    for line in stdout.splitlines():
        m = re.match(r"^(\d+) (.*)$", line)
        if m:
            events.append((int(m.group(1)), m.group(2)))
    return events


def run_sender_until(pair, argv, env, until, timeout, what):
    """Runs video_sender_probe (argv without --seconds) in "pc" until until() holds (timeout:
    what an idle machine needs), then stops it as its time limit would (SIGTERM). Returns
    (exit status, standard output, standard error)."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        proc = pair.popen("pc", argv + ["--seconds", str(procs.patient(timeout) + 30)], env=env,
                          stdout=out, stderr=err, text=True)
        try:
            procs.wait_for(lambda: proc.poll() is not None or until(), timeout, what=what)
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=procs.patient(10))
        finally:
            procs.stop(proc)
        out.seek(0)
        err.seek(0)
        return proc.returncode, out.read(), err.read()


def sent(frame):
    """When the sender stamped the frame, on the monotonic clock this test reads too, in whole
    milliseconds: at most 1 ms before it was sent."""
    return frame["seconds"] + frame["fraction"] / 4294967296.0


def ffmpeg_errors(path):
    out = subprocess.run(["ffmpeg", "-v", "error", "-f", "h264", "-i", path, "-f", "null", "-"],
                         capture_output=True, text=True, timeout=120)
    return out.returncode, out.stdout + out.stderr


def ffprobe(path, entries="stream=codec_name,width,height", count=False):
    argv = ["ffprobe", "-v", "error", "-f", "h264"] + (["-count_frames"] if count else [])
    argv += ["-show_entries", entries, "-of", "csv=p=0", path]
    return subprocess.run(argv, capture_output=True, text=True, timeout=120).stdout.strip()


class VideoSenderTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="tvc-video-")
        self.tmp = self._tmp.name
        self.dump = os.path.join(self.tmp, "video.h264")

    def tearDown(self):
        self._tmp.cleanup()

    def run_probe(self, pair, display, *args, ip=netns.RX_ADDR, seconds=5):
        env = display.env()
        env.pop("QT_QPA_PLATFORM", None)
        env.pop("XDG_SESSION_TYPE", None)
        result = pair.run("pc", [PROBE, "--ip", ip, "--seconds", str(seconds), *args], env=env,
                          capture_output=True, text=True, timeout=seconds + 60)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        return parse_events(result.stdout), result.stderr

    def run_probe_until(self, pair, display, until, timeout, what, *args):
        """Runs the probe (with args) until until() holds, then stops it; returns its events."""
        env = display.env()
        env.pop("QT_QPA_PLATFORM", None)
        env.pop("XDG_SESSION_TYPE", None)
        status, out, err = run_sender_until(pair, [PROBE, "--ip", netns.RX_ADDR, *args], env, until, timeout, what)
        self.assertEqual(status, 0, err[-3000:])
        return parse_events(out)

    def statuses(self, events):
        return [what for _, what in events if what.startswith("status")]

    def test_stream_to_the_receiver(self):
        with Xvfb(1920, 1080) as x, netns.NetnsPair() as pair, \
                FakeReceiver({"video": {"dump": self.dump}}, pair) as receiver:
            subprocess.run(["xsetroot", "-solid", "#ff0000"], env=x.env(), check=True, timeout=20)

            def pace_judged():
                # Pictures over the whole pace window, and enough of them: however slowly a
                # busy machine captures and encodes, they keep coming.
                frames = receiver.events("video", "frame")
                after = [f for f in frames[1:] if f["mono"] >= frames[1]["mono"] + 1.0] if len(frames) > 1 else []
                return after and after[-1]["mono"] >= after[0]["mono"] + PACE_SECONDS and len(after) >= PACE_PICTURES
            events = self.run_probe_until(pair, x, pace_judged, 3 + PACE_SECONDS,
                                          f"{PACE_SECONDS:.0f} s and {PACE_PICTURES} pictures")
            frames = receiver.events("video", "frame")
        self.assertEqual(self.statuses(events), ["status 0"])
        self.assertIn("connected 1", [w for _, w in events])
        self.assertIn("capture_ready 1", [w for _, w in events])

        types = [f["type"] for f in frames]
        self.assertEqual(types[0], 256)
        self.assertEqual(set(types[1:]), {257})
        self.assertTrue(all(f["reserved_zero"] for f in frames))
        self.assertTrue(all(f["timestamp_ok"] for f in frames))
        self.assertTrue(frames[1]["head_hex"].startswith("0000000165"), frames[1]["head_hex"])
        # Stamped from the monotonic clock the receiver reads too, when sent: none from the
        # future, and the quickest within half a second of its arrival (a busy machine may
        # hold up others; a stamp from another clock or off by whole seconds would not fit).
        delays = []
        for f in frames:
            self.assertIn(f["fraction"], FRACTIONS)
            sent = f["seconds"] + f["fraction"] / 4294967296.0
            self.assertGreaterEqual(f["mono"] - sent, 0, (f["mono"], sent))
            delays.append(f["mono"] - sent)
        self.assertLess(min(delays), 0.5, f"from stamp to arrival: {min(delays):.3f} s to {max(delays):.3f} s")

        # Paced at 20 frames a second, never faster (the rate itself: video_pipeline_bench);
        # the pictures kept coming (waited for above, however slowly they came).
        start = frames[1]["mono"] + 1.0
        window = [f for f in frames if start <= f["mono"] < start + PACE_SECONDS]
        self.assertLessEqual(len(window), 22 * PACE_SECONDS, len(window))
        self.assertGreaterEqual(len([f for f in frames if f["mono"] >= start]), PACE_PICTURES)

        self.assertEqual(ffprobe(self.dump), "h264,1920,1080")
        self.assertEqual(ffmpeg_errors(self.dump), (0, ""))
        self.assertEqual(ffprobe(self.dump, "stream=nb_read_frames", count=True), str(len(frames) - 1))
        colour = subprocess.run(["ffmpeg", "-v", "error", "-f", "h264", "-i", self.dump, "-frames:v", "1",
                                 "-vf", "scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                                capture_output=True, timeout=60).stdout[:3]
        self.assertTrue(colour[0] > 235 and colour[1] < 20 and colour[2] < 20, colour)

    def test_safe_mode_scrambles_pictures_not_configuration(self):
        with Xvfb(640, 480) as x, netns.NetnsPair() as pair, \
                FakeReceiver({"video": {"dump": self.dump}}, pair) as receiver:
            events = self.run_probe_until(pair, x, lambda: len(receiver.events("video", "frame")) >= 11, 3,
                                          "the configuration and ten pictures", "--safe-mode")
            frames = receiver.events("video", "frame")
        self.assertEqual(self.statuses(events), ["status 0"])
        self.assertEqual(frames[0]["type"], 256)
        self.assertTrue(frames[0]["head_hex"].startswith("0000000167"))
        self.assertEqual({f["type"] for f in frames[1:]}, {259})
        self.assertFalse(any(f["head_hex"].startswith("00000001") for f in frames[1:]))
        # What the receiver unscrambled decodes.
        self.assertEqual(ffprobe(self.dump), "h264,640,480")
        self.assertEqual(ffmpeg_errors(self.dump), (0, ""))

    def test_pause_sends_nothing_then_resumes_decodably(self):
        """Pictures flow, the pause comes once they do and lasts 2.5 s, then the resume; judged
        on the frames' own send times, however late a busy machine delivers them."""
        with Xvfb(640, 480) as x, netns.NetnsPair() as pair, \
                FakeReceiver({"video": {"dump": self.dump}}, pair) as receiver:
            env = x.env()
            env.pop("QT_QPA_PLATFORM", None)
            env.pop("XDG_SESSION_TYPE", None)
            said_path = os.path.join(self.tmp, "said")
            with open(said_path, "w") as out, open(os.path.join(self.tmp, "log"), "w") as err:
                proc = pair.popen("pc", [PROBE, "--ip", netns.RX_ADDR, "--seconds", str(procs.patient(12) + 30)],
                                  env=env, stdin=subprocess.PIPE, stdout=out, stderr=err, text=True)
            try:
                def said(what):
                    with open(said_path) as f:
                        return what in [w for _, w in parse_events(f.read())]

                def tell(command, mark):
                    proc.stdin.write(command + "\n")
                    proc.stdin.flush()
                    procs.wait_for(lambda: said(mark), 1, what=mark)

                procs.wait_for(lambda: len(receiver.events("video", "frame")) >= 5, 3,
                               what="the configuration and four pictures")
                tell("pause", "paused 1")
                paused_at = time.monotonic()
                # A sender that went on would send dozens of frames meanwhile, a busy one a few.
                time.sleep(2.5)
                resumed_at = time.monotonic()
                tell("resume", "paused 0")
                procs.wait_for(lambda: len([f for f in receiver.events("video", "frame") if sent(f) > resumed_at]) >= 5,
                               3, what="five pictures after the resume")
                proc.send_signal(signal.SIGTERM)
                proc.stdin.close()
                proc.wait(timeout=procs.patient(10))
            finally:
                procs.stop(proc)
            frames = receiver.events("video", "frame")
        with open(said_path) as f:
            events = parse_events(f.read())
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(self.statuses(events), ["status 0"])
        # Nothing sent while paused but the frame on its way when the pause came.
        during = [f for f in frames if paused_at < sent(f) <= resumed_at - 0.001]
        self.assertLessEqual(len(during), 1, [round(sent(f) - paused_at, 3) for f in during])
        after = next(i for i, f in enumerate(frames) if sent(f) > resumed_at)
        self.assertEqual(frames[after]["type"], 257, "no new configuration after a pause")
        self.assertEqual([f["type"] for f in frames].count(256), 1)
        self.assertEqual(ffmpeg_errors(self.dump), (0, ""))
        self.assertEqual(ffprobe(self.dump, "stream=nb_read_frames", count=True), str(len(frames) - 1))

    def test_receiver_closes_mid_stream(self):
        with Xvfb(640, 480) as x, netns.NetnsPair() as pair, \
                FakeReceiver({"video": {"close_after_frames": 20}}, pair) as receiver:
            events, _ = self.run_probe(pair, x, seconds=30)
            self.assertEqual(len(receiver.events("video", "frame")), 20)
        self.assertEqual(self.statuses(events), ["status 0", "status 303"])
        self.assertIn("connected 1", [w for _, w in events])
        # Noticed at the next frame, not at the end of the run (the probe then stops early).
        ended = [t for t, w in events if w == "status 303"][0]
        self.assertLess(ended, 15000)

    def test_no_listener(self):
        with Xvfb(640, 480) as x, netns.NetnsPair() as pair:
            # Nothing listens on the receiver's port: the connection is refused at once.
            events, _ = self.run_probe(pair, x, seconds=10)
            self.assertEqual(self.statuses(events), ["status 0", "status 304"])
            # Well before the 6000 ms a silent peer costs, even on a loaded machine.
            self.assertLess([t for t, w in events if w == "status 304"][0], 4000)

            # A peer that never answers: the sender gives up after its 6000 ms.
            mac = re.search(r"link/ether (\S+)", pair.run("rx", ["ip", "-o", "link", "show", pair.links["rx"]],
                                                          capture_output=True, text=True).stdout).group(1)
            silent = "198.18.0.77"
            pair.run("pc", ["ip", "neigh", "add", silent, "lladdr", mac, "dev", pair.links["pc"],
                            "nud", "permanent"], check=True)
            events, _ = self.run_probe(pair, x, ip=silent, seconds=10)
        self.assertEqual(self.statuses(events), ["status 0", "status 304"])
        at = [t for t, w in events if w == "status 304"][0]
        self.assertTrue(5900 <= at <= 8000, at)
        said = [w for _, w in events]
        self.assertNotIn("connected 1", said)
        self.assertNotIn("capture_ready 1", said)


if __name__ == "__main__":
    unittest.main(verbosity=2)
