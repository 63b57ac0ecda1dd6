"""The mirror stream receiver in the rig's namespaces, on its real ports: the receiver
service runs in "pc" (mirror_receiver_probe, the connected receiver being 198.18.0.2) and
the receiver box is played from "rx".

- Screen stream on TCP 51030: the program's own frame writer sends a codec configuration
  and pictures of many sizes (one scrambled frame among them); the frames handed on are
  byte-identical to what was sent, the scrambled one skipped.
- Sound: an RTSP SETUP of stream type 96 on TCP 51040, then AAC-ELD units of a 1 kHz tone
  from the program's encoder in RTP packets at the real rate, as the receiver sends them.
  It plays into a private PulseAudio null sink; a recording of the sink's monitor carries
  the tone, and a volume change of -20 dB (SET_PARAMETER) lowers its level tenfold.
- 60 s of sound against a sink that is never read (a pipe sink nobody drains) leave the
  probe's resident memory bounded from 10 s into the sound to its end.
"""
import os
import plistlib
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "audio"))

import audio_check as ac  # noqa: E402
from rig import procs  # noqa: E402
from rig.env import PrivateHome  # noqa: E402
from rig.netns import NetnsPair  # noqa: E402
from rig.probes import Probe, path  # noqa: E402
from rig.pulse import PulseAudio  # noqa: E402

PC = "198.18.0.1"
RX = "198.18.0.2"
UNIT_SECONDS = 480 / 44100
# Memory against a stalled sink: the sound's length, and when in it the memory has settled.
STALLED_SOUND_SECONDS, SETTLED_AFTER_S = 60.0, 10.0


def rtsp_request(sock, method, cseq, headers=(), body=b""):
    head = f"{method} rtsp://{PC}/1 RTSP/1.0\r\nCSeq: {cseq}\r\n"
    for name, value in headers:
        head += f"{name}: {value}\r\n"
    if body:
        head += f"Content-Length: {len(body)}\r\n"
    sock.sendall(head.encode() + b"\r\n" + body)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise RuntimeError("RTSP connection closed")
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(rest) < length:
        rest += sock.recv(4096)
    return head.decode(errors="replace"), rest[:length]


def read_units(path):
    """The AAC-ELD units of a file written as 16-bit big-endian lengths, each before its unit."""
    with open(path, "rb") as f:
        data = f.read()
    units = []
    at = 0
    while at + 2 <= len(data):
        n = struct.unpack(">H", data[at:at + 2])[0]
        units.append(data[at + 2:at + 2 + n])
        at += 2 + n
    return units


def setup_sound(rtsp):
    """SETUP of an RTP sound stream (type 96, AAC-ELD) on an open RTSP connection: its data port."""
    body = plistlib.dumps({"streams": [{"type": 96, "audioFormat": 16777216}]}, fmt=plistlib.FMT_BINARY)
    _, reply = rtsp_request(rtsp, "SETUP", 1, [("Content-Type", "application/octet-stream")], body)
    return plistlib.loads(reply)["streams"][0]["dataPort"]


def rtp_packet(sequence, unit):
    """Sound unit number `sequence` in its RTP packet (480 samples a unit)."""
    return struct.pack(">BBHII", 0x80, 0x60, sequence & 0xffff, (sequence * 480) & 0xffffffff, 1) + unit


SENDER = r'''
import socket, sys, time
sys.path.insert(0, sys.argv[1])
from test_mirror_stream_rig import read_units, rtp_packet, rtsp_request, setup_sound, UNIT_SECONDS
units_path, seconds, volume_at = sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
units = read_units(units_path)
rtsp = socket.create_connection(("%s", 51040), timeout=5)
port = setup_sound(rtsp)
print("setup", port, flush=True)
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
start, began = time.monotonic(), time.time()
sequence = 0
changed = False
while time.monotonic() - start < seconds:
    if volume_at >= 0 and not changed and time.monotonic() - start >= volume_at:
        rtsp_request(rtsp, "SET_PARAMETER", 2, [("Content-Type", "text/parameters")], b"volume: -20.000000\r\n")
        print("volume", round(time.monotonic() - start, 3), flush=True)
        changed = True
    udp.sendto(rtp_packet(sequence, units[sequence %% len(units)]), ("%s", port))
    sequence += 1
    delay = start + sequence * UNIT_SECONDS - time.monotonic()
    if delay > 0:
        time.sleep(delay)
print("sent", sequence, began, time.time(), flush=True)
rtsp.close()
''' % (PC, PC)


class MirrorStreamRigTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pair = NetnsPair().create()

    @classmethod
    def tearDownClass(cls):
        cls.pair.destroy()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tvc-mirror-rig-")
        self.addCleanup(self.tmp.cleanup)
        self.home = PrivateHome()
        self.home.__enter__()
        self.addCleanup(self.home.cleanup)

    def start_receiver(self, seconds, env=None):
        probe = Probe("mirror_receiver_probe", ["--hub", RX, "--seconds", str(seconds)],
                      env=env or self.home.env(), prefix=self.pair.prefix("pc"))
        self.addCleanup(probe.stop)
        self.wait_listening()
        return probe

    def wait_listening(self):
        """Until both of the receiver's servers listen."""
        procs.wait_for(lambda: self.listening(51040) and self.listening(51030), 20,
                       what="the receiver's ports")

    def listening(self, port):
        out = self.pair.run("pc", ["ss", "-ltnH", f"sport = :{port}"], capture_output=True, text=True).stdout
        return "LISTEN" in out

    def test_screen_stream_frames_arrive_byte_identical(self):
        probe = self.start_receiver(12)
        sender = self.pair.run("rx", [path("mirror_receiver_probe"), "--send", f"{PC}:51030", "--frames", "30",
                                      "--seed", "7"], capture_output=True, text=True, timeout=60)
        self.assertEqual(sender.returncode, 0, sender.stderr[-2000:])
        probe.finish(30)
        sent = [line.split()[2:] for line in sender.stdout.splitlines() if " sent " in line]
        self.assertEqual(len(sent), 30)
        expected = [(s[1], s[2], s[3]) for s in sent if s[1] != "259"]
        got = [tuple(e.rest.split()[1:]) for e in probe.named("frame")]
        self.assertEqual(got, expected)
        self.assertIn("ZezAvav init success. 51030", probe.stderr)
        self.assertIn("ZezAvav start success. 51040", probe.stderr)
        self.assertTrue(probe.named("started", "running=0"))
        self.assertTrue(probe.named("stopped"))

    def make_units(self, seconds, frequency=1000):
        units = os.path.join(self.tmp.name, "units.bin")
        subprocess.run([path("mirror_receiver_probe"), "--encode-tone", str(frequency), "--units",
                        str(int(seconds / UNIT_SECONDS) + 1), "--out", units], check=True, timeout=60,
                       capture_output=True)
        return units

    def send_sound(self, units, seconds, volume_at=-1.0):
        return self.pair.popen("rx", [sys.executable, "-c", SENDER, HERE, units, str(seconds), str(volume_at)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_sound_plays_into_the_sink_and_follows_the_volume(self):
        units = self.make_units(4)
        with PulseAudio() as pulse:
            # Alive well past the sender's 8 s however slowly a busy machine starts it (ended
            # at the clean-up).
            self.start_receiver(40, env=pulse.env(self.home.env()))
            recording = os.path.join(self.tmp.name, "monitor.raw")
            with open(recording, "wb") as out:
                parec = subprocess.Popen(["parec", "-d", "Speaker.monitor", "--format=s16le", "--rate=44100",
                                          "--channels=2", "--raw", "--latency-msec=20"], env=pulse.env(),
                                         stdout=out)
                self.addCleanup(procs.stop, parec)
                time.sleep(0.5)
                sender = self.send_sound(units, 8.0, volume_at=4.0)
                out_text, err_text = sender.communicate(timeout=40)
                self.assertEqual(sender.returncode, 0, err_text[-2000:])
                time.sleep(0.5)
                procs.stop(parec)
            # The volume changes 4 s into the sound: its level from 1 s to 3 s and from 5.5 s to
            # 7.5 s after it began in the recording (however long the sender took to start).
            left, _ = ac.read_s16_stereo(recording)
            loud = ac.loud_windows(left)
            self.assertIn(True, loud, "the tone is not in the recording")
            began = loud.index(True) * ac.RATE // 100
            first = left[began + int(1.0 * ac.RATE):began + int(3.0 * ac.RATE)]
            second = left[began + int(5.5 * ac.RATE):began + int(7.5 * ac.RATE)]
            self.assertGreater(len(second), ac.RATE, "recording too short")
            self.assertAlmostEqual(ac.dominant_frequency(first), 1000, delta=20)

            def level(xs):
                """The level where sound plays, and for how much of xs: a busy machine may
                starve the playback for moments, which leaves the sink's digital silence."""
                window = ac.RATE // 100
                played = [xs[at:at + window] for at, loud in
                          zip(range(0, len(xs), window), ac.loud_windows(xs, threshold=0.002)) if loud]
                samples = [x for piece in played for x in piece] or [0.0]
                return (sum(x * x for x in samples) / len(samples)) ** 0.5, len(played) * window / len(xs)
            (before, played_before), (after, played_after) = level(first), level(second)
            print(f"level before {before:.3f} ({played_before:.0%} played), after -20 dB {after:.4f} "
                  f"({played_after:.0%} played), ratio {after / before:.3f}")
            self.assertGreater(before, 0.25, "the tone is not in the recording")
            self.assertGreater(min(played_before, played_after), 0.25, "the tone is mostly missing")
            self.assertAlmostEqual(after / before, 0.1, delta=0.03)

    def test_memory_bounded_against_a_sink_never_read(self):
        units = self.make_units(2)
        with PulseAudio() as pulse:
            fifo = os.path.join(self.tmp.name, "stalled.fifo")
            loaded = pulse.pactl("load-module", "module-pipe-sink", f"file={fifo}", "sink_name=Stalled")
            self.assertEqual(loaded.returncode, 0, loaded.stderr)
            pulse.pactl("set-default-sink", "Stalled")
            # Runs until the test has a memory sample from after the sound's end, however late
            # a busy machine starts the sound (its --seconds only bounds a test that fails).
            probe = ac.Probe(self.pair.prefix("pc") + [path("mirror_receiver_probe"), "--hub", RX, "--seconds",
                                                       str(procs.patient(STALLED_SOUND_SECONDS + 60))],
                             pulse.env(self.home.env()))
            self.addCleanup(probe.kill)
            self.wait_listening()
            sender = self.send_sound(units, STALLED_SOUND_SECONDS)
            out_text, err_text = sender.communicate(timeout=procs.patient(STALLED_SOUND_SECONDS + 30))
            self.assertEqual(sender.returncode, 0, err_text[-2000:])
            began, ended = map(float, out_text.split("sent ")[1].split()[1:3])

            def samples():
                """(wall-clock time, kB) of the probe's memory samples so far."""
                lines = [line.split() for line in list(probe.lines)]
                zero = next(int(w[2]) / 1000.0 for w in lines if w[1:2] == ["epoch"])
                return [(zero + float(w[0]), int(w[2])) for w in lines if w[1:2] == ["rss"]]
            procs.wait_for(lambda: [t for t, _ in samples() if t > ended], 3,
                           what="a memory sample after the sound's end")
            probe.proc.terminate()
            probe.wait(procs.patient(10))
            # From 10 s into the sound, its buffers built, to the first sample after its end.
            settling = [(t, kb) for t, kb in samples() if t >= began + SETTLED_AFTER_S]
            end = next(i for i, (t, _) in enumerate(settling) if t > ended)
            rss = [kb for _, kb in settling[:end + 1]]
            self.assertGreaterEqual(end, 1, samples())
            settled, peak = rss[0], max(rss)
            print(f"resident memory: {SETTLED_AFTER_S:.0f} s into the sound {settled} kB, peak {peak} kB, "
                  f"at its end {rss[-1]} kB ({len(rss)} samples)")
            self.assertLess(peak - settled, 8 * 1024, rss)
            self.assertIn("######audio too long flush.", "\n".join(probe.log))


if __name__ == "__main__":
    unittest.main(verbosity=2)
