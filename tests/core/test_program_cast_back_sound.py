"""The receiver's sound cast back to the whole program, in the rig (the program in "pc" with
a private PulseAudio whose default sink is the null sink "Speaker", the fake receiver in
"rx", connected by typed address).

A sender on the receiver's address sets up sound on the program's mirror stream receiver
(an RTSP SETUP of stream type 96 on TCP 51040), then sends AAC-ELD units of a 1 kHz tone
from the program's encoder in RTP packets at the real rate and nothing more on RTSP for
over 40 s, longer than the receiver's idle time-out for silent connections. The sound
plays on: the sink's monitor, recorded from 35.5 s to 40 s after the SETUP, carries the
tone (for half of that time at least, half a second of it unbroken), and the RTSP connection
still answers an OPTIONS at the end.
"""
import os
import subprocess
import sys
import tempfile
import time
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
RECORDED = (35.5, 40.0)  # seconds after the SETUP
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

    def tone_units(self, seconds):
        """Units of one unbroken 1 kHz sine at half scale for the whole run."""
        units = os.path.join(self.tmp.name, "units.bin")
        subprocess.run([probes.path("mirror_receiver_probe"), "--encode-tone", "1000", "--units",
                        str(int(seconds / UNIT_SECONDS) + 1), "--out", units], check=True, timeout=120,
                       capture_output=True)
        return units

    def test_sound_outlives_the_idle_time_out_of_a_silent_rtsp_connection(self):
        units = self.tone_units(SILENT_SECONDS + 2)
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
                recording_began = time.monotonic()
                sender = self.rig.pair.popen("rx", [sys.executable, "-c", SENDER, MIRROR_TESTS, units,
                                                    str(SILENT_SECONDS), THIS_PC, repr(UNIT_SECONDS)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                             text=True)
                self.addCleanup(lambda: sender.poll() is None and sender.kill())
                setup = sender.stdout.readline()
                set_up_at = time.monotonic()
                self.assertTrue(setup.startswith("setup "), setup + sender.stderr.read()[-2000:])
                out_text, err_text = sender.communicate(timeout=SILENT_SECONDS + 30)
                procs.stop(parec)
            self.assertEqual(sender.returncode, 0, err_text[-2000:])
            self.assertEqual(out_text.strip(), "alive RTSP/1.0 200 OK",
                             "the silent connection was closed:\n" + run.log()[-3000:])

            with open(recording, "rb") as f:
                raw = f.read()
            offset = set_up_at - recording_began
            first, last = (int((offset + s) * ac.RATE) * 4 for s in RECORDED)
            self.assertGreaterEqual(len(raw), last, "the recording ended early")
            late = os.path.join(self.tmp.name, "after-35s.raw")
            with open(late, "wb") as f:
                f.write(raw[first:last])
            # Half of the stretch at least, half a second of it unbroken: a busy machine may starve
            # the playback for moments; a connection closed at the idle time-out leaves silence.
            ac.assert_tone(self, late, 2.25, "sink monitor 35.5-40 s after the SETUP", unbroken=0.5)
            self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
