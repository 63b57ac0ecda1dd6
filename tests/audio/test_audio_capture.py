"""The cast's sound capture against a real private PulseAudio daemon: the virtual sink
"MiravaSink" is made once and is the default sink while the capture runs, the user's
default sink and source are as before afterwards, and the recorded PCM carries a 1 kHz
tone played to the default sink, delivered as it plays."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import audio_check as ac  # noqa: E402
from rig.env import PrivateHome  # noqa: E402
from rig.pulse import PulseAudio  # noqa: E402

OUTPUT = "alsa_output.pci-0000_00_1b.0.analog-stereo"
HEADSET = "bluez_output.headset"


class AudioCaptureTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tvc-audio-capture-")
        self.addCleanup(self.tmp.cleanup)
        self.tone = os.path.join(self.tmp.name, "tone.wav")
        ac.write_tone_wav(self.tone, frequency=1000, seconds=2.0, amplitude=0.5)

    def capture(self, pulse, env, seconds, play):
        out = os.path.join(self.tmp.name, "capture.pcm")
        probe = ac.Probe([ac.tool("audio_capture_probe"), "--seconds", str(seconds), "--out", out], env)
        self.addCleanup(probe.kill)
        probe.wait_line("recording", 20)
        during = pulse.pactl("get-default-sink").stdout.strip()
        if play:
            subprocess.run(["paplay", self.tone], env=pulse.env(), check=True, timeout=20)
        self.assertEqual(probe.wait(seconds + 20), 0, "\n".join(probe.log))
        return during, out, probe

    def test_capture_switches_sinks_and_records_the_tone(self):
        with PulseAudio(sinks=(OUTPUT, HEADSET)) as pulse, PrivateHome() as home:
            # The user listens on the second sink: the first listed one is not the answer.
            pulse.pactl("set-default-sink", HEADSET)
            source_before = pulse.pactl("get-default-source").stdout.strip()
            env = pulse.env(home.env())

            during, pcm, probe = self.capture(pulse, env, 4.5, play=True)
            self.assertEqual(during, "MiravaSink")
            self.assertEqual(pulse.pactl("get-default-sink").stdout.strip(), HEADSET)
            self.assertEqual(pulse.pactl("get-default-source").stdout.strip(), source_before)
            modules = pulse.pactl("list", "short", "modules").stdout
            self.assertIn(f"source={OUTPUT}.monitor sink=MiravaSink", modules)
            self.assertIn("Connected to  MiravaSink.monitor", "\n".join(probe.log))

            ac.assert_tone(self, pcm, 1.0, "recorded sound")
            # The sound comes as it is played, not in lumps of seconds (nominally every
            # 20 ms; the bound leaves room for a loaded machine).
            gap = [int(line.split()[1]) for line in probe.lines if line.startswith("largest_gap_ms ")]
            self.assertLess(gap[0], 1000, gap)

            # A second cast finds the sink and loads nothing more.
            modules_before = pulse.pactl("list", "short", "modules").stdout
            during, _, _ = self.capture(pulse, env, 1.0, play=False)
            self.assertEqual(during, "MiravaSink")
            self.assertEqual(pulse.pactl("list", "short", "modules").stdout, modules_before)
            sinks = pulse.pactl("list", "short", "sinks").stdout
            self.assertEqual(sum(1 for line in sinks.splitlines() if line.split("\t")[1] == "MiravaSink"), 1)
            self.assertEqual(pulse.pactl("get-default-sink").stdout.strip(), HEADSET)


if __name__ == "__main__":
    unittest.main()
