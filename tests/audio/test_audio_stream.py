"""The cast's audio stream end to end: a desktop_audiotcp (audio_stream_probe) records a
1 kHz tone played to the default sink of a private PulseAudio daemon and sends it to the
fake receiver's audio port. The packets carry the 12-byte header with sequence numbers
from 0 and arrive at about 91.9 per second; FFmpeg's own AAC decoder, configured as the
receiver is (F8 E8 50 00), decodes every one to 480 stereo samples, and the decoded sound
is the tone. Pausing stops the packets without a gap in the sequence. Without a PulseAudio
server the probe fails cleanly and idles."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import audio_check as ac  # noqa: E402
from rig.env import PrivateHome  # noqa: E402
from rig.pulse import PulseAudio  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402

OUTPUT = "alsa_output.pci-0000_00_1b.0.analog-stereo"
PACKETS_PER_SECOND = 44100 / 480


class AudioStreamTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tvc-audio-stream-")
        self.addCleanup(self.tmp.cleanup)

    def start_probe(self, env, port, seconds, *extra):
        probe = ac.Probe([ac.tool("audio_stream_probe"), "--ip", "127.0.0.1", "--port", str(port),
                          "--seconds", str(seconds), *extra], env)
        self.addCleanup(probe.kill)
        return probe

    def test_tone_reaches_the_receiver_decodable(self):
        tone = os.path.join(self.tmp.name, "tone.wav")
        ac.write_tone_wav(tone, frequency=1000, seconds=2.5, amplitude=0.5)
        pause_at, pause_for = 4.0, 1.0
        with PulseAudio(sinks=(OUTPUT,)) as pulse, PrivateHome() as home, \
                FakeReceiver({"audio": {}}) as receiver:
            port = receiver.wait_event("audio", "listening")[0]["port"]
            probe = self.start_probe(pulse.env(home.env()), port, 6.0, "--pause", f"{pause_at},{pause_for}")
            probe.wait_line("started", 20)
            self.assertEqual(pulse.pactl("get-default-sink").stdout.strip(), "MiravaSink")
            subprocess.run(["paplay", tone], env=pulse.env(), check=True, timeout=20)
            probe.wait_line("paused", 20)
            paused_at = time.time()
            probe.wait_line("resumed", 20)
            resumed_at = time.time()
            self.assertEqual(probe.wait(30), 0, "\n".join(probe.log))
            self.assertEqual(pulse.pactl("get-default-sink").stdout.strip(), OUTPUT)
            time.sleep(0.3)
            packets = receiver.events("audio", "packet")
            decoded_pcm = os.path.join(self.tmp.name, "decoded.pcm")
            figures = ac.eld_decode(receiver.events_path, decoded_pcm)

        # The stream ran before the pause (the rate, below, over at least two seconds) and
        # again after it: how many packets that makes depends on how soon a busy machine
        # started the recording within the probe's fixed time.
        self.assertTrue([p for p in packets if p["t"] > resumed_at], "no packet after the resume")
        for index, packet in enumerate(packets):
            self.assertEqual(packet["header_hex"][:4], "8060", index)
            self.assertEqual(packet["ssrc_hex"], "01000000", index)
            self.assertEqual(packet["sequence"], index % 65536, f"packet {index}")
            self.assertLessEqual(len(packet["payload_hex"]) // 2, 1536)

        # Rate while sending: the packets before the pause, over at least two seconds.
        before = [p for p in packets if p["t"] < paused_at]
        span = before[-1]["t"] - before[0]["t"]
        self.assertGreater(span, 2.0)
        rate = (len(before) - 1) / span
        print(f"packets {len(packets)}, {rate:.2f} per second before the pause")
        self.assertAlmostEqual(rate, PACKETS_PER_SECOND, delta=PACKETS_PER_SECOND * 0.07)

        # The pause: nothing arrives while it lasts (allowing the last fragment in
        # flight), and the sender's clock jumps by about its length at one place only.
        during = [p for p in packets if paused_at + 0.3 < p["t"] < resumed_at - 0.05]
        self.assertEqual(during, [])
        steps = [(b["timestamp"] - a["timestamp"]) % 2 ** 32 for a, b in zip(packets, packets[1:])]
        jumps = [s for s in steps if s > 300]
        self.assertEqual(len(jumps), 1, jumps)
        self.assertAlmostEqual(jumps[0], pause_for * 1000, delta=350)

        # The independent decode.
        self.assertEqual(figures["packets"], len(packets))
        self.assertEqual(figures["errors"], 0)
        self.assertEqual((figures["samples_min"], figures["samples_max"]), (480, 480))
        self.assertEqual(figures["channels"], 2)
        self.assertEqual(figures["profile"], 38)  # AAC-ELD
        ac.assert_tone(self, decoded_pcm, 1.5, "decoded sound")

    def test_no_pulseaudio_server_fails_cleanly_and_idles(self):
        with PrivateHome() as home, FakeReceiver({"audio": {}}) as receiver:
            port = receiver.wait_event("audio", "listening")[0]["port"]
            env = home.env()
            env["PULSE_SERVER"] = "unix:" + os.path.join(home.runtime, "no-such-server")
            probe = self.start_probe(env, port, 3.0)
            started = time.monotonic()
            self.assertEqual(probe.wait(20), 0, "\n".join(probe.log))
            elapsed = time.monotonic() - started
            log = "\n".join(probe.log)
            self.assertIn("PA connection failed.", log)
            self.assertIn("desktop_audiotcp doWork over", log)
            self.assertIn("stopped", probe.lines)
            # Its 3 s, then it ends: no hang (a busy machine may add seconds to the start and the stop).
            self.assertLess(elapsed, 3.0 + 12.0)
            # No busy wait: the probe's own process, start-up included, takes little CPU
            # (the pactl runs are processes of their own).
            figures = dict(line.split() for line in probe.lines if line.startswith("cpu_"))
            print(f"no server: {elapsed:.2f} s, CPU {figures}")
            self.assertLess(float(figures["cpu_self"]), 0.5, figures)
            time.sleep(0.2)
            self.assertEqual(receiver.events("audio", "packet"), [])


if __name__ == "__main__":
    unittest.main()
