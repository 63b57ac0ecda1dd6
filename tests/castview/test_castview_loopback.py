"""Our own sender to our own receiver: the cast session (cast_probe, the real desktop_rtsp
with its video sender) casts a red X screen from the "rx" namespace to castview's demo in
"pc", whose process runs the program's mirror stream receiver service on its real ports
(served receiver: rx's address) and shows the stream in its two preview windows.

- Exactly one listener each on TCP 51040 and 51030 in "pc" (two previews, one service).
- Both windows show red (screenshots of the demo's display taken with ffmpeg's x11grab, the
  pixel at each window's centre); how long after the first video frame sent is printed.
"""
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "audio"))

import audio_check as ac  # noqa: E402
from rig import procs  # noqa: E402
from rig.env import PrivateHome  # noqa: E402
from rig.netns import NetnsPair  # noqa: E402
from rig.probes import build_dir  # noqa: E402
from rig.pulse import PulseAudio  # noqa: E402
from rig.xvfb import Xvfb  # noqa: E402

PC = "198.18.0.1"
RX = "198.18.0.2"
DEMO = os.path.join(build_dir(), "castview_demo")
# Points of the demo's windows (1280x720 at (0, 0) and 960x540 at (250, 250) on top of it):
# one that only the first shows, and one of the second away from its centre, where the
# sender's screen has its pointer.
POINTS = {"first": (100, 100), "second": (500, 400)}


def pixels(xvfb):
    """{name: (r, g, b)} at POINTS of one screenshot of the display (None where it failed)."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-f", "x11grab", "-draw_mouse", "0",
                          "-video_size", "1920x1080", "-i", xvfb.env()["DISPLAY"], "-frames:v", "1",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, timeout=20).stdout
    found = {}
    for name, (x, y) in POINTS.items():
        at = (y * 1920 + x) * 3
        found[name] = tuple(out[at:at + 3]) if len(out) >= at + 3 else None
    return found


def is_red(rgb):
    return rgb is not None and rgb[0] > 200 and rgb[1] < 60 and rgb[2] < 60


class CastviewLoopbackTest(unittest.TestCase):
    def setUp(self):
        self.pair = NetnsPair().create()
        self.addCleanup(self.pair.destroy)
        self.screen_pc = Xvfb(1920, 1080).start()
        self.addCleanup(self.screen_pc.stop)
        self.screen_rx = Xvfb(1920, 1080).start()
        self.addCleanup(self.screen_rx.stop)
        self.pulse = PulseAudio().start()
        self.addCleanup(self.pulse.stop)
        self.home_pc = PrivateHome()
        self.addCleanup(self.home_pc.cleanup)
        self.home_rx = PrivateHome()
        self.addCleanup(self.home_rx.cleanup)

    def listeners(self, port):
        out = self.pair.run("pc", ["ss", "-ltnH", f"sport = :{port}"], capture_output=True, text=True).stdout
        return [line for line in out.splitlines() if line.strip()]

    def test_red_cast_shows_red_in_both_previews(self):
        env = self.pulse.env(self.home_pc.env(self.screen_pc.env()))
        env["QT_QPA_PLATFORM"] = "xcb"
        demo = ac.Probe(self.pair.prefix("pc") + [DEMO, "--hub", RX], env)
        self.addCleanup(lambda: procs.stop(demo.proc))
        procs.wait_for(lambda: self.listeners(51040) and self.listeners(51030), 20,
                       what="demo listening on 51040 and 51030")
        self.assertEqual(len(self.listeners(51040)), 1, self.listeners(51040))
        self.assertEqual(len(self.listeners(51030)), 1, self.listeners(51030))
        for name, rgb in pixels(self.screen_pc).items():
            self.assertFalse(is_red(rgb), name)

        subprocess.run(["xsetroot", "-solid", "#ff0000"], env=self.screen_rx.env(), check=True, timeout=20)
        env_rx = self.pulse.env(self.home_rx.env(self.screen_rx.env()))
        env_rx["QT_QPA_PLATFORM"] = "xcb"
        cast = ac.Probe(self.pair.prefix("rx") + [ac.tool("cast_probe"), "--ip", PC, "--seconds", "12",
                                                  "--display-name", "loopback"], env_rx)
        self.addCleanup(cast.kill)

        red_at = {}
        deadline = time.monotonic() + procs.patient(25)
        while len(red_at) < len(POINTS) and time.monotonic() < deadline:
            taken = time.time()
            for name, rgb in pixels(self.screen_pc).items():
                if name not in red_at and is_red(rgb):
                    red_at[name] = taken
            time.sleep(0.02)
        self.assertEqual(cast.wait(40), 0, "\n".join(cast.log[-40:]))
        first_frame = [int(line.split()[-1]) / 1000.0 for line in cast.lines if line.startswith("status 0 ")]
        self.assertTrue(first_frame, "no video frame went out:\n" + "\n".join(cast.lines + cast.log[-40:]))
        self.assertEqual(set(red_at), set(POINTS), f"not red: {pixels(self.screen_pc)}\n" + "\n".join(demo.log[-60:]))
        # How soon is a figure of speed (castview_bench), not a test.
        for name, when in red_at.items():
            delay = when - first_frame[0]
            print(f"{name} window red {delay * 1000:.0f} ms after the first frame went out")
        # The demo went on serving: still one listener each, and it is alive.
        self.assertIsNone(demo.proc.poll())
        self.assertEqual(len(self.listeners(51040)), 1)
        self.assertEqual(len(self.listeners(51030)), 1)


if __name__ == "__main__":
    unittest.main()
