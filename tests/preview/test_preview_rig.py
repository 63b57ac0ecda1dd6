"""The screenshot preview window in the rig against the fake receiver: screenshots sent in
1, 2 and 40 chunks reach the screen (pixels of the JPEG's colour), touches, keys, typed
text and strokes arrive at the command port as their commands scaled to 1280 x 720, in
order; the stop sends the closing commands; watch-only mode sends none of the user's.
The window runs in "pc" (preview_probe), the receiver in "rx", on the rig's Xvfb with a
window manager (clicks give the keyboard focus as on a desktop)."""
import os
import re
import select
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "core"))

from tvcprogram import Rig, RigTestCase, xdotool  # noqa: E402
from rig import probes, procs, screenshot  # noqa: E402
from rig.env import PrivateHome  # noqa: E402
from rig.pulse import PulseAudio  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402
from rig.xvfb import Xvfb  # noqa: E402

RECEIVER = "198.18.0.2"
COLOURS = {"red": (255, 0, 0), "lime": (0, 255, 0), "blue": (0, 0, 255)}


def jpeg(folder, colour):
    path = os.path.join(folder, colour + ".jpg")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"color=c={colour}:s=1280x720", "-frames:v", "1", "-q:v", "2", path],
                   check=True, timeout=60)
    return path


def near(pixel, colour, slack=40):
    return all(abs(a - b) <= slack for a, b in zip(pixel[:3], colour))


class PreviewRigTest(RigTestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = Rig(window_manager=True).__enter__()
        cls.tmp = tempfile.TemporaryDirectory(prefix="tvc-preview-")
        cls.jpegs = {c: jpeg(cls.tmp.name, c) for c in COLOURS}

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.tmp.cleanup()

    def receiver(self, colour, chunks):
        return FakeReceiver({"discovery": {"screenshots": [self.jpegs[colour]],
                                           "screenshot_chunks": [chunks]},
                             "command_port": {"silent": True}}, pair=self.rig.pair).start()

    def probe(self, *args, env=None):
        env = dict(env or self.rig.display_env)
        argv = self.rig.pair.prefix("pc") + [probes.path("preview_probe"), "--ip", RECEIVER] + list(args)
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.addCleanup(procs.stop, proc)
        # The mirror stream receiver prints its own words to standard output, unended, and
        # the stream window's loading status comes before "ready".
        found, line = None, ""
        for _ in range(20):
            line = proc.stdout.readline()
            found = re.search(r" ready (\d+)", line)
            if found or not line:
                break
        self.assertTrue(found, proc.stderr.read() if proc.poll() is not None else line)
        return proc, int(found.group(1))

    def command(self, proc, text, answer):
        proc.stdin.write(text + "\n")
        proc.stdin.flush()
        for _ in range(20):
            line = proc.stdout.readline()
            if answer in line or not line:
                break
        self.assertIn(answer, line)

    def settled(self, wid):
        """The window's geometry once it stands where it places itself: 960 x 540 in the
        middle of the screen."""
        return screenshot.window_placed(self.rig.display, wid, (960, 540))

    def requests(self, receiver):
        return [bytes.fromhex(e["data_hex"]).decode("utf-8") for e in receiver.events("command_port", "request")]

    def test_screenshots_of_any_chunk_count(self):
        for colour, chunks in (("red", 1), ("lime", 2), ("blue", 40)):
            with self.subTest(chunks=chunks):
                receiver = self.receiver(colour, chunks)
                try:
                    proc, wid = self.probe()
                    receiver.wait_event("discovery", "screenshot_reply", count=2)
                    x0, y0, w, h = self.settled(wid)
                    x, y = x0 + w // 2, y0 + h // 2
                    procs.wait_for(lambda: near(self.rig.screenshot().pixel(x, y), COLOURS[colour]) or None,
                                   10.0, what=f"the {colour} screenshot on screen")
                    self.command(proc, "quit", "")
                finally:
                    receiver.cleanup()

    def test_input_reaches_the_receiver_in_order(self):
        receiver = self.receiver("red", 2)
        try:
            proc, wid = self.probe()
            x0, y0, w, h = self.settled(wid)
            # A click lands on the receiver's picture: once it is on screen (a loaded machine
            # may show it well after the window stands).
            procs.wait_for(lambda: near(self.rig.screenshot().pixel(x0 + 480, y0 + 270), COLOURS["red"]) or None,
                           40.0, what="the red screenshot on screen")
            env = self.rig.display_env
            # Each step once the window has sent what the one before it makes (a busy machine
            # may take its time over any of them).
            xdotool(env, "mousemove", str(x0 + 480), str(y0 + 270), "sleep", "0.2", "click", "1")
            receiver.wait_event("command_port", "request", count=2)
            xdotool(env, "windowfocus", "--sync", str(wid))
            xdotool(env, "type", "--delay", "50", "a")
            receiver.wait_event("command_port", "request", count=3)
            xdotool(env, "key", "Return")
            receiver.wait_event("command_port", "request", count=4)
            # The side arrow, then, once the toolbar has slid in (its tinted edge covers the
            # picture 53 px from the window's right), its draw button, then one stroke.
            xdotool(env, "mousemove", str(x0 + w - 20), str(y0 + h // 2), "sleep", "0.2", "click", "1")
            procs.wait_for(lambda: not near(self.rig.screenshot().pixel(x0 + w - 53, y0 + h // 2), COLOURS["red"])
                           or None, 10, what="the toolbar")
            top = y0 + (h - 270) // 2
            xdotool(env, "mousemove", str(x0 + w - 27), str(top + 135), "sleep", "0.2", "click", "1")
            receiver.wait_event("command_port", "request", count=5)
            xdotool(env, "mousemove", str(x0 + 240), str(y0 + 135), "sleep", "0.1", "mousedown", "1",
                    "mousemove", str(x0 + 300), str(y0 + 135), "sleep", "0.1", "mouseup", "1")
            procs.wait_for(lambda: any(r.startswith("PAINT_MSG\r\n1 ") for r in self.requests(receiver)) or None,
                           10, what="the stroke's end")
            self.command(proc, "stop", "stopped")
            receiver.wait_event("command_port", "request", count=10)
            got = self.requests(receiver)
            self.assertEqual(got[:5], ["MIRRORTOUCHEVENT\r\n0\r\n{640,360}\r\n",
                                       "MIRRORTOUCHEVENT\r\n1\r\n{640,360}\r\n",
                                       "CONTENT\r\n1\r\n1 a\r\n\r\n",
                                       "KEYEVENT\r\n66\r\n",
                                       "DRAW\r\n1\r\n\r\n"], got)
            self.assertEqual(got[5], "PEN_STYLE\r\n-65536\r\n3\r\n\r\n")
            self.assertEqual(got[6], "PAINT_MSG\r\n0 320 180\r\n\r\n")
            self.assertTrue(got[-3].startswith("PAINT_MSG\r\n1 "), got)
            self.assertEqual(got[-2:], ["CLEAR\r\ntrue\r\n\r\n", "DRAW\r\n0\r\n\r\n"])
            self.command(proc, "quit", "")
        finally:
            receiver.cleanup()

    def test_watch_only_sends_nothing_of_the_user(self):
        receiver = self.receiver("red", 1)
        try:
            proc, wid = self.probe("--drawmode", "1")
            x0, y0, w, h = self.settled(wid)
            env = self.rig.display_env
            xdotool(env, "mousemove", str(x0 + 480), str(y0 + 270), "sleep", "0.2", "click", "1")
            time.sleep(0.3)
            xdotool(env, "type", "--delay", "50", "secret")
            xdotool(env, "key", "Return", "BackSpace")
            xdotool(env, "mousemove", str(x0 + 240), str(y0 + 135), "mousedown", "1",
                    "mousemove", str(x0 + 300), str(y0 + 135), "mouseup", "1")
            time.sleep(0.5)
            self.command(proc, "stop", "stopped")
            receiver.wait_event("command_port", "request", count=2)
            time.sleep(0.3)
            self.assertEqual(self.requests(receiver), ["CLEAR\r\ntrue\r\n\r\n", "DRAW\r\n0\r\n\r\n"])
            self.command(proc, "quit", "")
        finally:
            receiver.cleanup()

    def test_mirrored_stream_preview(self):
        """Window 2: "TVMirrorStart" goes out, the loading label covers the window until the
        first picture of the receiver's stream (our own cast session from "rx") arrives and
        the window shows the cast colour; the stop sends "TVMirrorStop" and the drawing's
        closing commands."""
        pulse = PulseAudio().start()
        self.addCleanup(pulse.stop)
        screen_rx = Xvfb(1280, 720).start()
        self.addCleanup(screen_rx.stop)
        home_pc, home_rx = PrivateHome(), PrivateHome()
        self.addCleanup(home_pc.cleanup)
        self.addCleanup(home_rx.cleanup)
        receiver = FakeReceiver({"command_port": {"silent": True}}, pair=self.rig.pair).start()
        self.addCleanup(receiver.cleanup)
        # The mirrored sound plays: the preview gets a sound server.
        proc, wid = self.probe("--window", "2", env=pulse.env(home_pc.env(self.rig.display.env())))
        receiver.wait_event("command_port", "request")
        self.assertEqual(self.requests(receiver), ["TVMirrorStart\r\n0\r\n"])
        x0, y0, w, h = self.settled(wid)
        x, y = x0 + w // 2, y0 + h // 2
        procs.wait_for(lambda: near(self.rig.screenshot().pixel(x, y), (0, 0, 0), 20) or None, 10.0,
                       what="the loading label")
        subprocess.run(["xsetroot", "-solid", "#ff0000"], env=screen_rx.env(), check=True, timeout=20)
        # The cast carries the receiver's pointer, which a bare X server keeps at the middle
        # of its screen, and so at the middle of the preview: into the corner with it.
        xdotool(screen_rx.env(), "mousemove", "1279", "719")
        env_rx = pulse.env(home_rx.env(screen_rx.env()))
        env_rx["QT_QPA_PLATFORM"] = "xcb"
        cast = subprocess.Popen(self.rig.pair.prefix("rx") + [probes.path("cast_probe"), "--ip", "198.18.0.1",
                                                             "--seconds", "15", "--display-name", "preview"],
                                env=env_rx, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(procs.stop, cast)
        # The first picture of the stream reaches the window: loading status 2, which hides
        # the label, and the cast colour on screen, in the middle and off it.
        deadline = time.monotonic() + procs.patient(25)
        seen = ""
        while "status 2" not in seen and time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stdout], [], [], 0.5)
            if ready:
                seen += proc.stdout.readline()
        self.assertIn("status 2", seen)
        spots = [(x, y), (x0 + w // 5, y0 + h // 4), (x0 + w // 3, y0 + 3 * h // 4)]
        procs.wait_for(lambda: (lambda shot: all(near(shot.pixel(*p), COLOURS["red"]) for p in spots))(
            self.rig.screenshot()) or None, 10.0, what="the cast colour in the preview")
        self.command(proc, "stop", "stopped")
        receiver.wait_event("command_port", "request", count=4)
        self.assertEqual(self.requests(receiver)[1:], ["TVMirrorStop\r\n0\r\n", "CLEAR\r\ntrue\r\n\r\n",
                                                       "DRAW\r\n0\r\n\r\n"])
        self.command(proc, "quit", "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
