"""The whole program previewing the receiver's screen, driven as a user would: connect by
typed address, press the connected page's preview button, close the preview window through
the window manager (xdotool and an EWMH close request on the rig's Xvfb with openbox; the
program in "pc", the fake receiver in "rx", a private PulseAudio).

- Mirrored stream (receiver feature bit 21): "TVMirrorStart" reaches the command port; the
  receiver answers by casting its own red screen back (the program's own cast session,
  cast_probe, run by the fake receiver in "rx" on a private Xvfb) into the program's mirror
  stream receiver; the preview window turns red, the loading label gone; exactly one
  listener each on TCP 51040 and 51030 in "pc", both the program's; closing the window
  sends "TVMirrorStop", which ends the cast.
- In both windows a click and typed text (and in the stream window a stroke) reach the
  receiver's command port, scaled to its 1280 x 720, in order; closing sends the drawing's
  closing commands.
- Screenshots (no bit 21): the screenshot window asks on UDP 48689, or on 48680 for a
  windowed receiver (bit 9), and shows the receiver's JPEG (in 1, 2 or 40 chunks); no
  "TVMirrorStart" goes out; watch only (mirror mode 2) sends none of the user's input; a
  receiver named with 3001 characters (in discovery and in the server information) changes
  nothing of that.
- A flood of 8192 x 8192 screenshots from the receiver's address for 20 s, and on until the
  test has clicked 5 times however slowly a busy machine lets it: every click on the preview
  reaches the command port while the flood goes on, the flood's picture shows once the
  receiver's normal answers stop, memory stays bounded, the dropped images are logged at most
  once in 5 s, and the receiver's normal screenshots show afterwards.
"""
import datetime
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from tvcprogram import ProgramTestCase, xdotool  # noqa: E402
from windowwatch import close_window  # noqa: E402
from rig import probes, procs, screenshot  # noqa: E402
from rig.env import PrivateHome  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402
from rig.xvfb import Xvfb  # noqa: E402

RECEIVER = "198.18.0.2"
THIS_PC = "198.18.0.1"
SHOTS = os.path.join(probes.build_dir(), "tests", "artifacts", "program_preview")

# The connected page's preview button, window-relative at 860 x 640.
PREVIEW = (607, 447)
# Feature bits: 20 the control channel, 21 the second preview, 9 the windowed receiver.
REQUEST_MODEL, SECOND_PREVIEW, WINDOWED = 0x100000, 0x200000, 0x200
COLOURS = {"red": (255, 0, 0), "lime": (0, 255, 0), "blue": (0, 0, 255)}
PREVIEW_COMMANDS = {"TVMirrorStart", "TVMirrorStop", "MIRRORTOUCHEVENT", "CONTENT", "KEYEVENT", "CLEAR",
                    "DRAW", "PEN_STYLE", "PAINT_MSG"}
# A click in the middle of the preview, "a" and Return, in the receiver's 1280 x 720.
USER_INPUT = ["MIRRORTOUCHEVENT\r\n0\r\n{640,360}\r\n", "MIRRORTOUCHEVENT\r\n1\r\n{640,360}\r\n",
              "CONTENT\r\n1\r\n1 a\r\n\r\n", "KEYEVENT\r\n66\r\n"]
CLOSING = ["CLEAR\r\ntrue\r\n\r\n", "DRAW\r\n0\r\n\r\n"]
# Where the preview's colour is read, as fractions of its size: away from the side arrow
# and the resize button on the right, and from the receiver's pointer.
SPOTS = [(fx, fy) for fx in (0.15, 0.3, 0.5, 0.7) for fy in (0.25, 0.5, 0.75) if (fx, fy) != (0.5, 0.5)]
# The screenshot flood lasts at least this long and until the test has clicked this often.
FLOOD_SECONDS, FLOOD_CLICKS = 20, 5
# The decoder sums the dropped images up in a log line at most this often (the first at once).
DROP_LOG_EVERY_S = 5


def near(pixel, colour, slack=40):
    return all(abs(a - b) <= slack for a, b in zip(pixel[:3], colour))


def receiver_script(feature, mirror_mode=1, **extra):
    """mirror_mode 1: this PC may watch and touch the receiver's screen; 2: watch only."""
    script = {
        "command_port": {"name": "Room-1", "feature": format(feature, "x")},
        "control": {"heartbeat": "on", "pushes": [
            {"at": 0.3, "lines": [{"castMode": 1, "castState": 1, "multiScreen": 1,
                                   "mirrorMode": mirror_mode}]}]},
    }
    for service, options in extra.items():
        script.setdefault(service, {}).update(options)
    return script


class ProgramPreviewTest(ProgramTestCase):
    # openbox on the display: clicks give the keyboard focus as on a desktop.
    window_manager = True

    def setUp(self):
        super().setUp()
        self.tmp = tempfile.TemporaryDirectory(prefix="tvc-program-preview-")
        self.addCleanup(self.tmp.cleanup)

    # ---- helpers ---------------------------------------------------------------------

    def start(self):
        run = super().start()
        self.addCleanup(run.kill)
        return run

    def connect(self, receiver):
        super().connect(receiver, RECEIVER, permissions=("castMode", "mirrorMode"), timeout=20)

    def requests(self, receiver):
        return [bytes.fromhex(e["data_hex"]).decode("utf-8", "replace")
                for e in receiver.events("command_port", "request")]

    def preview_commands(self, receiver):
        """What the preview sent to the command port (the connection's own requests left out)."""
        return [r for r in self.requests(receiver) if r.split("\r\n", 1)[0] in PREVIEW_COMMANDS]

    def wait_commands(self, receiver, count, what):
        procs.wait_for(lambda: len(self.preview_commands(receiver)) >= count or None, 10, what=what)

    def touch_and_type(self, receiver, wid, geometry, sends=True):
        """A click in the middle of the preview, then "a" and Return, each step once the window
        has sent what the one before it makes (unless it sends nothing of the user's)."""
        x0, y0, w, h = geometry
        sent = len(self.preview_commands(receiver))
        xdotool(self.env, "mousemove", str(x0 + w // 2), str(y0 + h // 2), "sleep", "0.2", "click", "1")
        if sends:
            self.wait_commands(receiver, sent + 2, "the touch")
        xdotool(self.env, "windowfocus", "--sync", str(wid))
        xdotool(self.env, "type", "--delay", "50", "a")
        if sends:
            self.wait_commands(receiver, sent + 3, "the typed text")
        xdotool(self.env, "key", "Return")
        if sends:
            self.wait_commands(receiver, sent + 4, "the key")

    def stroke(self, receiver, geometry):
        """The side arrow, the toolbar's draw button once the toolbar has slid in (its tinted
        edge covers the picture 53 px from the window's right), then, once drawing is on, one
        stroke across a quarter of the picture's width at a quarter of its height."""
        x0, y0, w, h = geometry
        edge = (x0 + w - 53, y0 + h // 2)
        picture = self.rig.screenshot().pixel(*edge)
        xdotool(self.env, "mousemove", str(x0 + w - 20), str(y0 + h // 2), "sleep", "0.2", "click", "1")
        procs.wait_for(lambda: not near(self.rig.screenshot().pixel(*edge), picture) or None, 10,
                       what="the toolbar")
        sent = len(self.preview_commands(receiver))
        top = y0 + (h - 270) // 2
        xdotool(self.env, "mousemove", str(x0 + w - 27), str(top + 135), "sleep", "0.2", "click", "1")
        self.wait_commands(receiver, sent + 1, "drawing on")
        xdotool(self.env, "mousemove", str(x0 + 240), str(y0 + 135), "sleep", "0.1", "mousedown", "1",
                "mousemove", str(x0 + 300), str(y0 + 135), "sleep", "0.1", "mouseup", "1")

    def close_and_wait(self, receiver, wid):
        """Closes the preview window; waits for the closing commands and the window gone."""
        close_window(self.env, wid)
        procs.wait_for(lambda: self.preview_commands(receiver)[-2:] == CLOSING or None, 15,
                       what="the closing commands")
        procs.wait_for(lambda: not [w for w in self.run_.windows() if w[0] == wid] or None, 10,
                       what="the preview window hidden")
        time.sleep(0.3)  # nothing more may follow
        return self.preview_commands(receiver)

    def preview_window(self):
        """The preview window once it stands at its normal size where it places itself:
        (id, (x, y, w, h)), the inside of the window on the screen (xwininfo; xdotool's
        position may include the window manager's frame)."""
        def found():
            for wid, _, geometry in self.run_.windows():
                if wid != self.wid and geometry[2:] == (960, 540):
                    return wid
            return None
        wid = procs.wait_for(found, 20, what="the preview window")
        return wid, screenshot.window_placed(self.rig.display, wid, (960, 540))

    def spots(self, geometry):
        x0, y0, w, h = geometry
        return [(x0 + int(w * fx), y0 + int(h * fy)) for fx, fy in SPOTS]

    def shows(self, geometry, colour):
        shot = self.rig.screenshot()
        return all(near(shot.pixel(x, y), colour) for x, y in self.spots(geometry)), shot

    def wait_shows(self, geometry, colour, what, failed_shot):
        """Waits until the preview shows the colour; the screen goes to failed_shot if it never does."""
        try:
            procs.wait_for(lambda: self.shows(geometry, COLOURS[colour])[0] or None, 20, what=what)
        except TimeoutError:
            self.save(self.rig.screenshot(), failed_shot)
            raise

    def listeners(self, port):
        out = self.rig.pair.run("pc", ["ss", "-ltnpH", f"sport = :{port}"], capture_output=True,
                                text=True, timeout=20).stdout
        return [line for line in out.splitlines() if line.strip()]

    def logged_at(self, text):
        """When the program logged each line with this text (epoch seconds, in order)."""
        found = re.findall(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) " + re.escape(text), self.run_.log())
        return [datetime.datetime.strptime(t, "%Y-%m-%d %H:%M:%S.%f").timestamp() for t in found]

    def first_frame(self, cast_log):
        """When the stream's first frame came: the earlier of the program's log line for the
        stream's first configuration and the sender's "status 0" (its video connection
        working, reported by a polling loop, so it may come after the first frames)."""
        times = self.logged_at("Recv Video sps pps data")[:1]
        with open(cast_log, encoding="utf-8", errors="replace") as f:
            times += [int(line.split()[-1]) / 1000.0 for line in f if line.startswith("status 0 ")]
        self.assertTrue(times, "no frame of the stream is on record")
        return min(times)

    def save(self, shot, name):
        os.makedirs(SHOTS, exist_ok=True)
        shot.save(os.path.join(SHOTS, name + ".png"))

    # ---- the mirrored stream ---------------------------------------------------------

    def test_mirrored_stream_preview_shows_the_cast_colour(self):
        screen_rx = Xvfb(1280, 720).start()
        self.addCleanup(screen_rx.stop)
        home_rx = PrivateHome()
        self.addCleanup(home_rx.cleanup)
        subprocess.run(["xsetroot", "-solid", "#ff0000"], env=screen_rx.env(), check=True, timeout=20)
        # The receiver's pointer into its corner, off the points read.
        xdotool(screen_rx.env(), "mousemove", "1279", "719")
        env_rx = self.pulse.env(home_rx.env(screen_rx.env()))
        env_rx["QT_QPA_PLATFORM"] = "xcb"
        cast_log = os.path.join(self.tmp.name, "cast.log")
        cast_back = {"argv": [probes.path("cast_probe"), "--ip", THIS_PC, "--seconds", "90",
                              "--display-name", "room"],
                     "env": env_rx, "log": cast_log}
        feature = REQUEST_MODEL | SECOND_PREVIEW
        with FakeReceiver(receiver_script(feature, command_port={"cast_back": cast_back}),
                          self.rig.pair) as receiver:
            self.start()
            # The program's one mirror stream receiver listens from the start.
            procs.wait_for(lambda: self.listeners(51040) and self.listeners(51030) or None, 20,
                           what="listeners on 51040 and 51030")
            self.connect(receiver)
            self.click(PREVIEW)
            receiver.wait_event("command_port", "cast_back", timeout=20)
            self.assertEqual([r for r in self.requests(receiver) if r.startswith("TVMirror")],
                             ["TVMirrorStart\r\n0\r\n"])
            wid, geometry = self.preview_window()
            # The loading label covers the window until the first picture (unless on a slow
            # machine the stream was quicker than this screenshot).
            loading = self.rig.screenshot()
            if "Recv Video sps pps data" not in self.run_.log():
                self.assertTrue(all(near(loading.pixel(x, y), (0, 0, 0), 30) for x, y in self.spots(geometry)),
                                [loading.pixel(x, y) for x, y in self.spots(geometry)])

            def red():
                ok, shot = self.shows(geometry, COLOURS["red"])
                return (time.time(), shot) if ok else None
            try:
                red_at, shot = procs.wait_for(red, 40, interval=0.02, what="the cast colour in the preview")
            except TimeoutError:
                self.save(self.rig.screenshot(), "stream-not-red")
                raise AssertionError("the preview never showed the cast colour:\n"
                                     + self.run_.log()[-3000:] + "\n" + open(cast_log, errors="replace").read()[-2000:])
            self.save(shot, "stream")
            first = self.first_frame(cast_log)
            delay = red_at - first
            # How soon is a figure of speed (castview_bench, cast_latency_bench), not a test.
            print(f"preview red {delay * 1000:.0f} ms after the first frame")
            self.assertIn("Preview loading status:  2", self.run_.log())
            self.assertTrue([w for w in self.run_.windows() if w[0] == wid], "the preview window went away")
            # One mirror stream receiver in the program, however many previews it made.
            for port in (51040, 51030):
                found = self.listeners(port)
                self.assertEqual(len(found), 1, found)
                self.assertIn(f"pid={self.run_.pid},", found[0])

            # The user's touch, typing and a stroke go back to the receiver, scaled to its screen.
            self.touch_and_type(receiver, wid, geometry)
            self.stroke(receiver, geometry)
            procs.wait_for(lambda: [r for r in self.preview_commands(receiver) if r.startswith("PAINT_MSG\r\n1 ")]
                           or None, 15, what="the stroke's end")
            sent = self.close_and_wait(receiver, wid)
            self.assertEqual(sent[:5], ["TVMirrorStart\r\n0\r\n"] + USER_INPUT, sent)
            self.assertEqual(sent[5:8], ["DRAW\r\n1\r\n\r\n", "PEN_STYLE\r\n-65536\r\n3\r\n\r\n",
                                         "PAINT_MSG\r\n0 320 180\r\n\r\n"], sent)
            self.assertTrue(sent[-4].startswith("PAINT_MSG\r\n1 "), sent)
            self.assertEqual(sent[-3:], ["TVMirrorStop\r\n0\r\n"] + CLOSING, sent)
            stopped = receiver.wait_event("command_port", "cast_back", count=2, timeout=20)
            self.assertEqual([e["action"] for e in stopped], ["started", "stopped"])
            self.assertFalse(receiver.events("discovery", "screenshot_request"))
            self.assertEqual(self.run_.stop(), 0)

    # ---- the screenshot window -------------------------------------------------------

    def test_screenshot_preview(self):
        """The port by the windowed bit; any chunk count; watch only (mirror mode 2) lets
        nothing of the user's leave, only the closing commands."""
        cases = (("plain", REQUEST_MODEL, 1, 48689, "red", 1, "Room-1"),
                 ("windowed", REQUEST_MODEL | WINDOWED, 1, 48680, "blue", 40, "Room-1"),
                 ("watch only", REQUEST_MODEL, 2, 48689, "lime", 2, "Room-1"),
                 ("a name of 3001 letters", REQUEST_MODEL, 1, 48689, "red", 1, "R" * 3001),
                 ("a name of 3001 characters of other scripts, markup and line breaks", REQUEST_MODEL, 1, 48689,
                  "lime", 1, ("会议室 غرفة <b>Room</b>\n\t" * 200)[:3001]))
        for name, feature, mirror_mode, port, colour, chunks, receiver_name in cases:
            with self.subTest(name):
                picture = os.path.join(self.tmp.name, colour + ".jpg")
                subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                f"color=c={colour}:s=1280x720", "-frames:v", "1", "-q:v", "2", picture],
                               check=True, timeout=60)
                discovery = {"screenshots": [picture], "screenshot_chunks": [chunks], "screenshot_port": 48680,
                             "name": receiver_name}
                script = receiver_script(feature, mirror_mode, discovery=discovery,
                                         command_port={"name": receiver_name})
                with FakeReceiver(script, self.rig.pair) as receiver:
                    self.new_home()
                    self.start()
                    self.connect(receiver)
                    self.click(PREVIEW)
                    asked = receiver.wait_event("discovery", "screenshot_request", timeout=20)
                    self.assertEqual({e["port"] for e in asked}, {port})
                    self.assertTrue(all(e["valid"] for e in asked), asked)
                    wid, geometry = self.preview_window()
                    self.wait_shows(geometry, colour, "the receiver's screenshot in the preview",
                                    f"screenshot-{colour}-not-shown")
                    self.save(self.rig.screenshot(), f"screenshot-{colour}")
                    self.touch_and_type(receiver, wid, geometry, sends=mirror_mode != 2)
                    sent = self.close_and_wait(receiver, wid)
                    self.assertEqual(sent, CLOSING if mirror_mode == 2 else USER_INPUT + CLOSING)
                    self.assertEqual(self.run_.stop(), 0)

    def rss_mb(self):
        with open(f"/proc/{self.run_.pid}/status", encoding="utf-8") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) // 1024
        return 0

    def test_screenshot_flood(self):
        """The receiver sends 8192 x 8192 JPEGs back to back, unasked, besides its normal
        answers, for 20 s and until the test has clicked 5 times: the window takes every
        click while the flood goes on."""
        normal = os.path.join(self.tmp.name, "red.jpg")
        flood = os.path.join(self.tmp.name, "flood.jpg")
        for path, source, quality in ((normal, "color=c=red:s=1280x720", "2"),
                                      (flood, "color=c=blue:s=8192x8192,noise=alls=12:allf=u", "5")):
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
                            "-frames:v", "1", "-q:v", quality, path], check=True, timeout=procs.patient(60))
        # The flood's own limit only ends a test that never gives the cue.
        discovery = {"screenshots": [normal], "screenshot_chunks": [2],
                     "screenshot_flood": {"file": flood, "seconds": 900, "end_cue": "flood over",
                                          "quiet_cue": "flood alone"}}
        with FakeReceiver(receiver_script(REQUEST_MODEL, discovery=discovery), self.rig.pair) as receiver:
            self.start()
            self.connect(receiver)
            self.click(PREVIEW)
            receiver.wait_event("discovery", "screenshot_flood", timeout=20)
            wid, (x0, y0, w, h) = self.preview_window()

            def releases():
                return [e for e in receiver.events("command_port", "request")
                        if bytes.fromhex(e["data_hex"]).startswith(b"MIRRORTOUCHEVENT\r\n1\r\n")]

            # A click a second or so, each once the one before reached the receiver. How many
            # fit in a given time is the test's own pace (xdotool on a busy machine), so the
            # flood goes on until enough were made.
            began = time.monotonic()
            delays, peak = [], 0
            while len(delays) < FLOOD_CLICKS or time.monotonic() - began < FLOOD_SECONDS:
                clicked = time.time()
                x = x0 + w * (2 + len(delays) % 5) // 10
                xdotool(self.env, "mousemove", str(x), str(y0 + h // 2), "click", "1")
                got = procs.wait_for(lambda: (lambda r: r if len(r) > len(delays) else None)(releases()),
                                     15, what=f"click {len(delays) + 1} at the receiver during the flood")
                delays.append(got[len(delays)]["t"] - clicked)
                peak = max(peak, self.rss_mb())
                time.sleep(max(0.0, 1.0 - (time.time() - clicked)))
            # The flood's pictures are decoded and shown, not refused. Besides the normal
            # answers one shows only until the next answer, so the receiver stops answering
            # first: then the newest image is always the flood's, and it must come to stay.
            receiver.cue("flood alone")
            self.wait_shows((x0, y0, w, h), "blue", "the flood's picture in the preview", "flood-not-shown")
            peak = max(peak, self.rss_mb())
            receiver.cue("flood over")
            started, ended = receiver.wait_event("discovery", "screenshot_flood", count=2, timeout=10)
            drops = self.logged_at("Screenshots: dropped")
            print(f"{ended['images']} flood images sent in {ended['t'] - started['t']:.0f} s; "
                  f"click delays (s): {[round(d, 2) for d in delays]}; peak RSS {peak} MB; "
                  f"{len(drops)} drop lines over {drops[-1] - drops[0] if drops else 0:.0f} s")
            # Every click was taken while the flood went on (it ended on the cue, after them),
            # each within seconds: a decoder on the window's thread falls behind the flood and
            # holds the clicks ever longer.
            self.assertTrue(ended["cued"], ended)
            self.assertLess(releases()[len(delays) - 1]["t"], ended["t"], (delays, ended))
            self.assertLess(max(delays), 10.0, delays)
            # Bounded: a backlog of undecoded images grows by megabytes per image.
            self.assertLess(peak, 1024)
            # Summed up, not a line per image: the first at once, then one in 5 s at most, and
            # one more when the decoder stops.
            self.assertTrue(drops)
            self.assertLessEqual(len(drops), (drops[-1] - drops[0] + 0.1) / DROP_LOG_EVERY_S + 2, drops)

            # The normal screenshots show again, and a click is scaled to the receiver's screen.
            self.wait_shows((x0, y0, w, h), "red", "the receiver's normal screenshot in the preview",
                            "flood-then-red-not-shown")
            self.touch_and_type(receiver, wid, (x0, y0, w, h))
            sent = self.close_and_wait(receiver, wid)
            self.assertEqual(sent[-len(USER_INPUT) - len(CLOSING):], USER_INPUT + CLOSING)
            self.assertEqual(self.run_.stop(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
