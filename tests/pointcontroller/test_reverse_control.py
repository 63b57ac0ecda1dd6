"""Reverse control end to end: the fake receiver (in the rig's "rx" namespace) sends scripted
key and pointer messages on TCP 52020; reverse_control_probe (in "pc") injects them into a
private 1366x768 Xvfb. What reaches the X server is read with independent tools: xdotool
for the pointer position, xev for the key and button events, XQueryPointer and
XQueryKeymap (xstate.py) for what is held down."""
import os
import re
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

from rig import netns, procs  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402
from rig.xvfb import Xvfb  # noqa: E402
from xstate import XState  # noqa: E402

BUILD = os.environ.get("TVC_BUILD_DIR", os.path.join(os.path.dirname(os.path.dirname(HERE)), "build"))
PROBE = os.path.join(BUILD, "tests", "tools", "reverse_control_probe")

RETURN, F5, F6, F7, SHIFT_L, CONTROL_L, KANA_SHIFT = 0xFF0D, 0xFFC2, 0xFFC3, 0xFFC4, 0xFFE1, 0xFFE3, 0xFF2E
# Markers that xdotool presses around a run, so that xev's output can be cut to the run.
START_MARK, END_MARK = "F11", "F12"
F11, F12 = 0xFFC8, 0xFFC9


def key(at, keysym, down, **extra):
    return dict(at=at, key=keysym, down=down, **extra)


def pointer(at, kind, code, x, y, wheel=0, **extra):
    return dict(at=at, pointer=[kind, code, x, y, wheel], **extra)


class Xev:
    """xev on the root window, recording key and button events."""

    BLOCK = re.compile(r"^(KeyPress|KeyRelease|ButtonPress|ButtonRelease) event.*?"
                       r"(?:keysym 0x([0-9a-f]+)|button (\d+)),", re.S | re.M)

    def __init__(self, env):
        self.env = env
        self.proc = subprocess.Popen(["xev", "-root", "-event", "keyboard", "-event", "button"],
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.text = ""

    def _read(self):
        chunk = self.proc.stdout.read()
        if chunk:
            self.text += chunk.decode(errors="replace")

    def events(self):
        self._read()
        out = []
        for block in self.text.split("\n\n"):
            match = self.BLOCK.search(block.strip())
            if match:
                kind, keysym, button = match.groups()
                out.append((kind, int(keysym, 16) if keysym else int(button)))
        return out

    def mark(self, name, keysym):
        """Presses a marker key until xev has seen it (xev may not be listening yet)."""
        def seen():
            if ("KeyRelease", keysym) in self.events():
                return True
            subprocess.run(["xdotool", "key", name], env=self.env, check=True, timeout=10)
            return False
        procs.wait_for(seen, 5.0, interval=0.2, what=f"xev to see {name}")

    def between_marks(self):
        events = self.events()
        start = len(events) - events[::-1].index(("KeyRelease", F11))
        end = events.index(("KeyPress", F12), start)
        return events[start:end]

    def stop(self):
        procs.stop(self.proc)
        self.proc.stdout.close()


class ReverseControlTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pair = netns.NetnsPair().create()
        cls.xvfb = Xvfb(1366, 768).start()
        cls.env = cls.xvfb.env()
        cls.env["QT_QPA_PLATFORM"] = "xcb"
        cls.x = XState(cls.xvfb.display)

    @classmethod
    def tearDownClass(cls):
        cls.x.close()
        cls.xvfb.stop()
        cls.pair.destroy()

    def setUp(self):
        self.receiver = None
        self.probe = None
        self.xev = None
        self.move_to(0, 0)

    def tearDown(self):
        if self.probe is not None:
            procs.stop(self.probe)
            self.probe.stdout.close()
        if self.receiver is not None:
            self.receiver.cleanup()
        if self.xev is not None:
            self.xev.stop()

    def move_to(self, x, y):
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], env=self.env, check=True, timeout=10)

    def location(self):
        # Asked in this process: a tool started per sample could miss a position held for
        # a few tenths of a second on a busy machine.
        return self.x.pointer()[:2]

    def start(self, steps, seconds, close_after=None, probe_args=(), pointer_port=None):
        options = {"steps": steps}
        if close_after is not None:
            options["close_after"] = close_after
        if pointer_port is not None:
            options["pointer_port"] = pointer_port
        self.receiver = FakeReceiver({"reverse_control": options}, self.pair).start()
        argv = [PROBE, "--ip", netns.RX_ADDR, "--seconds", str(seconds), *probe_args]
        self.probe = self.pair.popen("pc", argv, env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.receiver.wait_event("reverse_control", "connected", timeout=10)

    def wait_probe(self, timeout=20):
        self.probe.wait(timeout=timeout)
        self.assertEqual(self.probe.returncode, 0)
        lines = self.probe.stdout.read().split("\n")
        return {line.split()[0]: [int(v) for v in line.split()[1:]] for line in lines if line.strip()}

    def assert_nothing_held(self):
        self.assertEqual(self.x.buttons(), set())
        self.assertEqual(self.x.keys(), set())

    def test_pointer_moves_to_scaled_positions(self):
        # The receiver's 1920x1080 space on a 1366x768 screen: network order truncates,
        # the Windows order rounds half up.
        steps = [
            pointer(0.3, 5, 3, 1405, 703),
            pointer(0.6, 6, 2, 1405, 703),
            pointer(0.9, 5, 3, 0, 0),
            pointer(1.2, 6, 2, 960, 540),
            pointer(1.5, 5, 2, 100, 100),   # code 2: nothing, not even a move
        ]
        self.start(steps, seconds=2.2)
        seen = []
        while self.probe.poll() is None:
            where = self.location()
            if not seen or seen[-1] != where:
                seen.append(where)
            time.sleep(0.02)
        self.wait_probe()
        self.assertEqual(seen, [(0, 0), (999, 499), (1000, 500), (0, 0), (683, 384)])
        self.assertEqual(self.location(), (683, 384))

    def test_keys_buttons_wheel_and_split_messages(self):
        steps = [
            key(0.3, RETURN, True), key(0.4, RETURN, False),
            key(0.5, 0x61, True), key(0.55, 0x61, False),            # a letter: not injected
            key(0.6, KANA_SHIFT, True), key(0.65, KANA_SHIFT, False),  # no keycode here: skipped
            key(0.7, F5, True), key(0.8, F5, False),
            pointer(0.9, 5, 8, 200, 200, 120),
            pointer(1.0, 5, 16, 200, 200, 120),
            pointer(1.1, 5, 8, 200, 200, 0),                         # wheel 0: a move only
            pointer(1.2, 6, 16, 200, 200, 1),
            pointer(1.3, 6, 3, 200, 200, 1),
            pointer(1.4, 5, 1, 200, 200), pointer(1.5, 5, 0, 200, 200),
            pointer(1.6, 5, 4, 200, 200),
            pointer(1.7, 5, 5, 200, 200),
            pointer(1.8, 6, 0, 200, 200), pointer(1.9, 6, 1, 200, 200),
            pointer(2.0, 6, 4, 200, 200), pointer(2.1, 6, 8, 200, 200),
            key(2.2, F6, True, split=[3, 5], gap=0.2), key(2.6, F6, False, split=[3, 5], gap=0.2),
            pointer(3.0, 5, 8, 200, 200, 1, split=[3, 5], gap=0.2),
        ]
        self.xev = Xev(self.env)
        self.xev.mark(START_MARK, F11)
        self.start(steps, seconds=4.3)
        self.wait_probe()
        self.xev.mark(END_MARK, F12)
        self.assertEqual(self.xev.between_marks(), [
            ("KeyPress", RETURN), ("KeyRelease", RETURN),
            ("KeyPress", F5), ("KeyRelease", F5),
            ("ButtonPress", 4), ("ButtonRelease", 4),
            ("ButtonPress", 5), ("ButtonRelease", 5),
            ("ButtonPress", 4), ("ButtonRelease", 4),
            ("ButtonPress", 5), ("ButtonRelease", 5),
            ("ButtonPress", 1), ("ButtonRelease", 1),
            ("ButtonPress", 3), ("ButtonRelease", 3),
            ("ButtonPress", 1), ("ButtonRelease", 1),
            ("ButtonPress", 1), ("ButtonRelease", 1),
            ("ButtonPress", 3), ("ButtonRelease", 3),
            ("KeyPress", F6), ("KeyRelease", F6),
            ("ButtonPress", 4), ("ButtonRelease", 4),
        ])
        sent = self.receiver.events("reverse_control", "sent")
        self.assertEqual([len(bytes.fromhex(e["data_hex"])) for e in sent[-6:]], [3, 5, 3, 5, 3, 5])
        self.assert_nothing_held()

    def test_held_input_released_when_receiver_closes(self):
        steps = [pointer(0.3, 5, 1, 300, 300), key(0.4, SHIFT_L, True), pointer(0.5, 6, 4, 300, 300)]
        self.start(steps, seconds=4, close_after=1.2)
        shift = self.x.keycode(SHIFT_L)
        procs.wait_for(lambda: self.x.buttons() == {1, 3} and shift in self.x.keys(), 5.0,
                       what="left, right and Shift held")
        self.receiver.wait_event("reverse_control", "closed", timeout=5)
        procs.wait_for(lambda: not self.x.buttons() and not self.x.keys(), 2.0,
                       what="the release after the receiver closed")
        self.assertIsNone(self.probe.poll(), "released by the close, not by the probe's end")
        self.wait_probe()

    def test_held_input_released_when_stopped(self):
        steps = [pointer(0.3, 6, 0, 300, 300), key(0.4, CONTROL_L, True)]
        self.start(steps, seconds=1.5)
        control = self.x.keycode(CONTROL_L)
        procs.wait_for(lambda: self.x.buttons() == {1} and control in self.x.keys(), 5.0,
                       what="left and Control held")
        self.wait_probe()
        self.assert_nothing_held()

    def test_input_during_pause_is_dropped(self):
        # The receiver's steps count from its accept, the probe's pause from its own start: half
        # a second or more apart at each edge, for a busy machine's late steps and timers.
        steps = [
            pointer(0.2, 5, 3, 0, 0),
            pointer(0.4, 5, 1, 0, 0),                 # left down before the pause
            # paused from 1.0 to 2.9:
            pointer(1.5, 5, 0, 0, 0),                 # its release: dropped, but the pause let go
            key(1.6, RETURN, True), key(1.7, RETURN, False),
            pointer(1.8, 5, 8, 1405, 703, 1),
            pointer(1.9, 5, 3, 1405, 703),
            # resumed:
            pointer(3.4, 5, 3, 960, 540),
            key(3.6, F7, True), key(3.7, F7, False),
        ]
        self.xev = Xev(self.env)
        self.xev.mark(START_MARK, F11)
        self.start(steps, seconds=4.5, probe_args=["--pause-at", "1.0", "--resume-at", "2.9"])
        seen = set()
        while self.probe.poll() is None:
            seen.add(self.location())
            time.sleep(0.02)
        times = self.wait_probe()
        self.xev.mark(END_MARK, F12)

        # The paused steps really went out between the pause and the resume.
        paused_at, resumed_at = times["paused"][1] / 1000, times["resumed"][1] / 1000
        sent = self.receiver.events("reverse_control", "sent")
        during = [e["t"] for e in sent if e["step"] in (2, 3, 4, 5, 6)]
        self.assertEqual(len(during), 5)
        self.assertTrue(all(paused_at < t < resumed_at for t in during), (paused_at, during, resumed_at))

        self.assertEqual(self.xev.between_marks(), [
            ("ButtonPress", 1), ("ButtonRelease", 1),  # the release comes from the pause
            ("KeyPress", F7), ("KeyRelease", F7),
        ])
        self.assertNotIn((999, 499), seen)
        self.assertEqual(self.location(), (683, 384))
        self.assert_nothing_held()

    def test_pointer_sender_reports_position(self):
        # The injected move to (999, 499) and a local move to the far corner, both seen by the
        # sender that samples the real pointer, in the receiver's 1920x1080 space.
        # The sender lives 5 s: time for the three positions below on a busy machine.
        self.start([pointer(0.3, 5, 3, 1405, 703)], seconds=5, probe_args=["--pointer-sender"],
                   pointer_port=51050)

        def positions():
            return [(e["moved"], e["x"], e["y"]) for e in self.receiver.events("reverse_control", "pointer_position")]
        procs.wait_for(lambda: (1, 1404, 702) in positions(), 5.0, what="the injected position")
        self.move_to(1365, 767)
        procs.wait_for(lambda: (1, 1919, 1079) in positions(), 5.0, what="the corner position")
        procs.wait_for(lambda: positions()[-1] == (0, 1919, 1079), 5.0, what="a sample at rest")
        self.wait_probe()

        datagrams = self.receiver.events("reverse_control", "pointer_position")
        self.assertEqual({e["magic"] for e in datagrams}, {10537})
        self.assertEqual({e["peer"][0] for e in datagrams}, {netns.PC_ADDR})
        self.assertTrue(all(e["data_hex"].endswith("0" * 32) for e in datagrams))
        self.assertEqual(self.receiver.events("reverse_control", "pointer_bad"), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
