"""The receiver's sound cast back to the whole program, in the rig (the program in "pc" with
a private PulseAudio whose default sink is the null sink "Speaker", the fake receiver in
"rx", connected by typed address).

A sender on the receiver's address sets up sound on the program's mirror stream receiver
(an RTSP SETUP of stream type 96 on TCP 51040), then sends AAC-ELD units from the program's
encoder in RTP packets at the real rate and nothing more on RTSP for over 40 s, longer than
the receiver's idle time-out for silent connections: silence, and from 35.5 s after the
SETUP on a 1 kHz tone. The sound plays on: the sink's monitor carries the tone (for half of
the time it was sent at least, half a second of it unbroken), and the RTSP connection still
answers an OPTIONS at the end. Only sound given past the idle time-out is loud, so the
recording is judged by what it holds, not by where the test's clock puts the SETUP in it: a
busy machine starts the recorder late and may drop some of what it records.
"""
import array
import math
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "audio"))

import audio_check as ac  # noqa: E402
from tvcprogram import ProgramTestCase  # noqa: E402
from rig import probes, procs  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402

RECEIVER = "198.18.0.2"
THIS_PC = "198.18.0.1"
# Feature bit 20: the control channel, over which the connection gets its permissions.
REQUEST_MODEL = 0x100000
UNIT_SECONDS = 480 / 44100
SILENT_SECONDS = 41.0
TONE_FROM = 35.5  # seconds after the SETUP
MIRROR_TESTS = os.path.join(os.path.dirname(HERE), "mirrorreceiver")

# The sender, run in "rx": SETUP of the sound, then only RTP for SILENT_SECONDS, then an
# OPTIONS on the same connection. Prints "setup PORT", then "alive STATUS" or "closed".
SENDER = r'''
import socket, sys, time
sys.path.insert(0, sys.argv[1])
from test_mirror_stream_rig import read_units, rtp_packet, rtsp_request, setup_sound
units_path, seconds, host, unit_seconds = sys.argv[2], float(sys.argv[3]), sys.argv[4], float(sys.argv[5])
units = read_units(units_path)
rtsp = socket.create_connection((host, 51040), timeout=5)
port = setup_sound(rtsp)
print("setup", port, flush=True)
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
start = time.monotonic()
sequence = 0
while time.monotonic() - start < seconds:
    udp.sendto(rtp_packet(sequence, units[sequence % len(units)]), (host, port))
    sequence += 1
    delay = start + sequence * unit_seconds - time.monotonic()
    if delay > 0:
        time.sleep(delay)
try:
    head, _ = rtsp_request(rtsp, "OPTIONS", 2)
    print("alive " + head.split("\r\n")[0], flush=True)
except (OSError, RuntimeError):
    print("closed", flush=True)
'''


class ProgramCastBackSoundTest(ProgramTestCase):
    def setUp(self):
        super().setUp()
        self.tmp = tempfile.TemporaryDirectory(prefix="tvc-cast-back-sound-")
        self.addCleanup(self.tmp.cleanup)

    def encode(self, name, frequency, amplitude, seconds):
        path = os.path.join(self.tmp.name, name)
        subprocess.run([probes.path("mirror_receiver_probe"), "--encode-tone", str(frequency),
                        "--amplitude", str(amplitude), "--units", str(math.ceil(seconds / UNIT_SECONDS)),
                        "--out", path], check=True, timeout=120, capture_output=True)
        with open(path, "rb") as f:
            return f.read()

    def silence_then_tone(self):
        """Units of silence for TONE_FROM seconds, then of a 1 kHz sine at half scale for the
        rest of the run: the sender sends unit n at n units' time after the SETUP."""
        units = os.path.join(self.tmp.name, "units.bin")
        with open(units, "wb") as f:
            f.write(self.encode("silence.bin", 1000, 0, TONE_FROM))
            f.write(self.encode("tone.bin", 1000, 0.5, SILENT_SECONDS - TONE_FROM + 2))
        return units

    def test_sound_outlives_the_idle_time_out_of_a_silent_rtsp_connection(self):
        units = self.silence_then_tone()
        script = {"command_port": {"name": "Room-1", "feature": format(REQUEST_MODEL, "x")},
                  "control": {"heartbeat": "on", "pushes": [
                      {"at": 0.3, "lines": [{"castMode": 1, "castState": 1, "multiScreen": 1}]}]}}
        with FakeReceiver(script, self.rig.pair) as receiver:
            run = self.start()
            self.addCleanup(run.kill)
            self.connect(receiver, RECEIVER)
            recording = os.path.join(self.tmp.name, "monitor.raw")
            with open(recording, "wb") as out:
                parec = subprocess.Popen(["parec", "-d", "Speaker.monitor", "--format=s16le", "--rate=44100",
                                          "--channels=2", "--raw", "--latency-msec=20"],
                                         env=self.pulse.env(), stdout=out)
                self.addCleanup(procs.stop, parec)
                sender = self.rig.pair.popen("rx", [sys.executable, "-c", SENDER, MIRROR_TESTS, units,
                                                    str(SILENT_SECONDS), THIS_PC, repr(UNIT_SECONDS)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                             text=True)
                self.addCleanup(lambda: sender.poll() is None and sender.kill())
                setup = sender.stdout.readline()
                self.assertTrue(setup.startswith("setup "), setup + sender.stderr.read()[-2000:])
                out_text, err_text = sender.communicate(timeout=SILENT_SECONDS + 30)
                # What the program was given plays out before the recorder stops: until the
                # monitor has been quiet for a second.
                procs.wait_for(lambda: quiet_tail(recording, 1.0), 5, interval=0.2,
                               what="the sink to fall quiet after the sender's end")
                procs.stop(parec)
            self.assertEqual(sender.returncode, 0, err_text[-2000:])
            self.assertEqual(out_text.strip(), "alive RTSP/1.0 200 OK",
                             "the silent connection was closed:\n" + run.log()[-3000:])
            # Half of the tone's time at least, half a second of it unbroken: a busy machine may
            # starve the playback for moments; a connection closed at the idle time-out leaves
            # silence.
            ac.assert_tone(self, recording, (SILENT_SECONDS - TONE_FROM) / 2,
                           f"sink monitor (the tone sent from {TONE_FROM} s after the SETUP on)", unbroken=0.5)
            self.assertEqual(run.stop(), 0)


def quiet_tail(path, seconds):
    """Whether the last seconds of a recording of the monitor (s16le stereo) are silent."""
    size = int(seconds * ac.RATE) * 4
    with open(path, "rb") as f:
        f.seek(0, os.SEEK_END)
        if f.tell() < size:
            return False
        f.seek(-size, os.SEEK_END)
        samples = array.array("h", f.read(size))
    return not any(ac.loud_windows([v / 32768.0 for v in samples[0::2]]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
