"""The whole program ended while threads that live as long as the process are busy logging,
driven as a user would (xdotool on the rig's Xvfb, the program in "pc", the fake receiver in
"rx", a private PulseAudio): SIGTERM must end it with status 0 every time, every such thread
joined before the logger goes (the log's last line is the exit's own), and nothing for a
sanitizer to report when the program is a sanitizer build (TVC_BUILD_DIR=build-asan-prog).

- The mirrored-stream preview: connect, press the preview button; the receiver's answer to
  "TVMirrorStart" is a stream (mirror_stream_sender.py) that sends its codec configuration
  again before every 5th picture, so the mirror receiver's threads and the preview's decoder
  log all the time; SIGTERM once the decoder is at work, TVC_EXIT_ROUNDS times (8).
- The Wayland client: a Wayland session with the test compositor streaming buffers that
  change size, SIGTERM while it does.
"""
import os
import random
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from tvcprogram import ProgramTestCase  # noqa: E402
from rig import procs  # noqa: E402
from rig.compositor import Compositor  # noqa: E402
from rig.fakebin import FakeTools  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402

RECEIVER = "198.18.0.2"
THIS_PC = "198.18.0.1"
PREVIEW = (607, 447)  # the connected page's preview button, window-relative
# Feature bits 20 (control channel) and 21 (the mirrored-stream preview).
FEATURE = format(0x100000 | 0x200000, "x")
SENDER = os.path.join(os.path.dirname(HERE), "tools", "mirror_stream_sender.py")
ROUNDS = int(os.environ.get("TVC_EXIT_ROUNDS", "8"))
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                     "WARNING: ThreadSanitizer")
EXIT_FAULTS = ("QThread: Destroyed", "Segmentation", "Aborted", "terminate called")
# The exit's own last line, after every thread was joined: the sound server put back, or
# (on a loaded machine, where the exit's 2 s for it may not do) handed to the put-back process.
LAST_LINES = ("sound server changes put back", "handed over to process")
# Each kind of thread: the line its owner writes once it has joined them, and what the
# threads themselves write (none of which may follow).
PREVIEW_ENDED = "mirrored-stream preview ended"
PREVIEW_LINES = ("drop frame", "Mirror reset codec", "Recv Video sps pps", "Mirror Handler", "tcpserver")
WAYLAND_ENDED = "Wayland capture client ended"
WAYLAND_LINES = ("Wayland capture:",)


def make_stream(path):
    """Two seconds of a moving test picture, a key picture every 5th."""
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=30",
                    "-frames:v", "60", "-c:v", "libx264", "-bf", "0", "-g", "5", "-keyint_min", "5",
                    "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-f", "h264", path],
                   check=True, timeout=120)


class ExitOrderTest(ProgramTestCase):
    def setUp(self):
        super().setUp()
        self.tmp = tempfile.TemporaryDirectory(prefix="tvc-exit-order-")
        self.addCleanup(self.tmp.cleanup)

    def assertCleanExit(self, run, code, ended, theirs):
        """Status 0, nothing for a sanitizer; the log holds the line of the threads' end
        (ended), none of their lines (theirs) after it, and the exit's own line last."""
        stderr = run.stderr()
        self.assertEqual(code, 0, stderr[-3000:])
        for report in SANITIZER_REPORTS + EXIT_FAULTS:
            self.assertNotIn(report, stderr, stderr[-6000:])
        lines = [line for line in run.log().splitlines() if line]
        at = [i for i, line in enumerate(lines) if ended in line]
        self.assertEqual(len(at), 1, lines[-10:])
        self.assertFalse([line for line in lines[at[0]:] if any(text in line for text in theirs)])
        self.assertTrue(any(line in lines[-1] for line in LAST_LINES), lines[-5:])

    def test_sigterm_while_the_preview_decodes(self):
        stream = os.path.join(self.tmp.name, "stream.h264")
        make_stream(stream)
        sender_log = os.path.join(self.tmp.name, "sender.log")
        cast_back = {"argv": [sys.executable, SENDER, "--to", f"{THIS_PC}:51030", "--config-every", "5",
                              f"{stream},60,pictures"],
                     "env": {}, "log": sender_log}
        script = {"command_port": {"name": "Room-1", "feature": FEATURE, "cast_back": cast_back},
                  "control": {"heartbeat": "on", "pushes": [
                      {"at": 0.3, "lines": [{"castMode": 1, "castState": 1, "multiScreen": 1, "mirrorMode": 1}]}]}}
        chance = random.Random(30)
        for round_number in range(ROUNDS):
            with self.subTest(round=round_number), FakeReceiver(script, self.rig.pair) as receiver:
                self.new_home()
                run = self.start()
                self.connect(receiver, RECEIVER, permissions=("castMode", "mirrorMode"), timeout=20)
                self.click(PREVIEW)
                receiver.wait_event("command_port", "cast_back", timeout=20)
                # The decoder at work: a configuration and the pictures it drops after it.
                procs.wait_for(lambda: run.log().count("drop frame") >= 8 or None, 30,
                               what="the preview's decoder at work")
                time.sleep(chance.uniform(0, 0.4))
                began = time.monotonic()
                code = run.stop(timeout=20)
                print(f"round {round_number}: status {code} {time.monotonic() - began:.1f} s after SIGTERM, "
                      f"{run.log().count('drop frame')} pictures decoded and dropped")
                self.assertCleanExit(run, code, PREVIEW_ENDED, PREVIEW_LINES)

    def test_sigterm_while_the_wayland_client_takes_buffers(self):
        rules = [{"tool": "lsb_release", "args": ["-a"],
                  "stdout": "Distributor ID:\tDebian\nDescription:\tDebian GNU/Linux 12 (bookworm)\n"}]
        for round_number in range(3):
            with self.subTest(round=round_number), FakeTools(["lsb_release"], rules) as fakes, \
                    Compositor("--size", "800x600", "--fps", "60", "--resize-after", "30", "640x480") as comp:
                self.new_home()
                run = self.rig.start(self.home, pulse=self.pulse, fakes=fakes,
                                     extra={"XDG_SESSION_TYPE": "wayland", "XDG_RUNTIME_DIR": comp.runtime,
                                            "WAYLAND_DISPLAY": comp.socket})
                procs.wait_for(lambda: "Wayland capture: width 640" in run.log() or None, 20,
                               what="the compositor's resized buffers")
                self.assertCleanExit(run, run.stop(timeout=20), WAYLAND_ENDED, WAYLAND_LINES)
                comp.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
