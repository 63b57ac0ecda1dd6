"""The Wayland remote-access capture (wayland_capture_probe, video_sender_probe) against
the test compositor (tests/tools/test_compositor): size, stride and pixels, a resize, every
buffer released once by one bound manager over 1,000 buffers with no descriptor leak, a
compositor without the protocol, a buffer whose descriptor is too short, no compositor at
all, and the video sender casting the compositor's picture to the fake receiver."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

from test_video_sender import run_sender_until  # noqa: E402
from rig import netns  # noqa: E402
from rig.compositor import Compositor  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402
from rig.xvfb import Xvfb  # noqa: E402

BUILD = os.environ.get("TVC_BUILD_DIR", "build")
TOOLS = os.path.join(BUILD, "tests", "tools")
CAPTURE_PROBE = os.path.join(TOOLS, "wayland_capture_probe")
SENDER_PROBE = os.path.join(TOOLS, "video_sender_probe")


def run_capture_probe(compositor, frames, timeout=60):
    return subprocess.run([CAPTURE_PROBE, "--frames", str(frames), "--timeout", str(timeout)],
                          env=compositor.env(), capture_output=True, text=True, timeout=timeout + 30)


def sizes(stdout):
    return re.findall(r"^size (\d+)x(\d+) linesize (\d+)$", stdout, re.M)


class WaylandCaptureTest(unittest.TestCase):
    def test_size_stride_and_pixels(self):
        with Compositor("--size", "1280x720", "--stride-pad", "64", "--fps", "100", "--frames", "30") as c:
            out = run_capture_probe(c, 30)
            counters = c.stop()
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr[-2000:])
        self.assertIn("init: 0", out.stdout)
        self.assertEqual(sizes(out.stdout), [("1280", "720", "5184")])
        self.assertIn("pixels_bad: 0", out.stdout)
        self.assertEqual((counters["sent"], counters["released_by_client"], counters["managers_bound"]),
                         (30, 30, 1))

    def test_resize_is_followed(self):
        with Compositor("--size", "640x480", "--fps", "100", "--frames", "50",
                        "--resize-after", "20", "800x600") as c:
            out = run_capture_probe(c, 50)
            counters = c.stop()
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr[-2000:])
        self.assertEqual(sizes(out.stdout), [("640", "480", "2624"), ("800", "600", "3264")])
        self.assertIn("pixels_bad: 0", out.stdout)
        self.assertEqual(counters["released_by_client"], 50)
        self.assertEqual(counters["managers_bound"], 1, "an output change binds no second manager")

    def test_thousand_buffers_released_once_without_leaks(self):
        with Compositor("--size", "640x360", "--fps", "500", "--frames", "1000") as c:
            out = run_capture_probe(c, 1000, timeout=90)
            counters = c.stop()
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr[-2000:])
        self.assertEqual(counters, {"sent": 1000, "requested": 1000, "released_by_client": 1000,
                                    "released_at_disconnect": 0, "handles_released": 1000,
                                    "double_released": 0, "managers_bound": 1, "clients": 1})
        start, end = map(int, re.search(r"^fds: start (\d+) end (\d+)$", out.stdout, re.M).groups())
        self.assertLessEqual(end, start)

    def test_no_remote_access_global(self):
        with Compositor("--no-remote-access") as c:
            out = run_capture_probe(c, 5, timeout=10)
            counters = c.stop()
        self.assertEqual(out.returncode, 1)
        self.assertIn("init: -1", out.stdout)
        self.assertIn("admin size: -1x-1", out.stdout)
        self.assertIn("the compositor offers no remote-access manager", out.stderr)
        self.assertEqual(counters["managers_bound"], 0)

    def test_short_descriptor_is_rejected(self):
        with Compositor("--fps", "50", "--frames", "20", "--short-fd", "5") as c:
            out = run_capture_probe(c, 20)
            counters = c.stop()
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr[-2000:])
        self.assertEqual(len(re.findall(r"rejected buffer 1280 x 720 stride 5184 needs 3732480 bytes, "
                                        r"its descriptor holds 1866240", out.stderr)), 1)
        self.assertEqual(counters["released_by_client"], 20, "the rejected buffer is released too")

    def test_no_compositor(self):
        with tempfile.TemporaryDirectory() as runtime:
            os.chmod(runtime, 0o700)
            env = dict(os.environ, XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY="tvc-nobody")
            out = subprocess.run([CAPTURE_PROBE, "--frames", "1", "--timeout", "5"], env=env,
                                 capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 1)
        self.assertIn("init: -1", out.stdout)
        self.assertIn("cannot connect to the Wayland display", out.stderr)


# The compositor's picture is cast: the sender runs until this many frames have come.
CAST_FRAMES = 21


class WaylandSenderTest(unittest.TestCase):
    def sender_env(self, compositor, display):
        env = compositor.env(display.env())
        env.pop("QT_QPA_PLATFORM", None)
        env["XDG_SESSION_TYPE"] = "wayland"
        return env

    def said(self, stdout):
        return [line.split(" ", 1)[1] for line in stdout.splitlines()]

    def run_sender(self, compositor, pair, display, dump, seconds=4):
        result = pair.run("pc", [SENDER_PROBE, "--ip", netns.RX_ADDR, "--seconds", str(seconds)],
                          env=self.sender_env(compositor, display), capture_output=True, text=True,
                          timeout=seconds + 60)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        return self.said(result.stdout), result.stderr

    def test_sender_casts_the_compositor_picture(self):
        with tempfile.TemporaryDirectory() as tmp, Xvfb(640, 480) as x, netns.NetnsPair() as pair, \
                Compositor("--size", "800x600", "--fps", "30") as c, \
                FakeReceiver({"video": {"dump": os.path.join(tmp, "v.h264")}}, pair) as receiver:
            # However slowly a busy machine captures and encodes, the frames come.
            status, out, log = run_sender_until(
                pair, [SENDER_PROBE, "--ip", netns.RX_ADDR], self.sender_env(c, x),
                lambda: len(receiver.events("video", "frame")) >= CAST_FRAMES, 5, f"{CAST_FRAMES} frames")
            self.assertEqual(status, 0, log[-3000:])
            said = self.said(out)
            frames = receiver.events("video", "frame")
            c.stop()
            probe = subprocess.run(["ffprobe", "-v", "error", "-f", "h264", "-show_entries",
                                    "stream=codec_name,width,height", "-of", "csv=p=0",
                                    os.path.join(tmp, "v.h264")], capture_output=True, text=True, timeout=60)
            decode = subprocess.run(["ffmpeg", "-v", "error", "-f", "h264", "-i", os.path.join(tmp, "v.h264"),
                                     "-f", "null", "-"], capture_output=True, text=True, timeout=60)
        self.assertIn("capture_ready 1", said)
        self.assertNotIn("screengrab_failed", said)
        self.assertEqual([s for s in said if s.startswith("status")], ["status 0"])
        self.assertIn("Wayland capture client starting", log)
        self.assertGreaterEqual(len(frames), CAST_FRAMES)
        self.assertEqual(probe.stdout.strip(), "h264,800,600")
        self.assertEqual((decode.returncode, decode.stderr), (0, ""))

    def test_no_remote_access_reports_instead_of_sending_black(self):
        with Xvfb(640, 480) as x, netns.NetnsPair() as pair, Compositor("--no-remote-access") as c, \
                FakeReceiver({"video": {}}, pair) as receiver:
            said, log = self.run_sender(c, pair, x, None, seconds=3)
            self.assertEqual(len(receiver.events("video", "connected")), 1)
            self.assertEqual(receiver.events("video", "frame"), [])
        self.assertIn("capture_ready 0", said)
        self.assertIn("screengrab_failed", said)
        self.assertNotIn("connected 1", said)
        self.assertIn(" kos_uos gnome wayland screen capture init falied", log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
