"""The cast session end to end in the rig: cast_probe (a desktop_rtsp with the real senders)
runs in the "pc" namespace on a private 1920x1080 Xvfb and PulseAudio; the fake receiver
plays the box in "rx" with its cast session (51040), video (51030), audio (UDP) and reverse
control (52020) services. What the receiver got is checked with independent tools: the
request heads byte for byte, the bodies decoded by Python's plistlib and by plistutil, the
video stream by ffprobe and ffmpeg, the sound by FFmpeg's own AAC decoder (eld_decode,
extradata F8 E8 50 00). Then each ending of a session and its status code."""
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
sys.path.insert(0, TESTS)
sys.path.insert(0, os.path.join(TESTS, "audio"))

import audio_check as ac  # noqa: E402
from rig import netns, procs  # noqa: E402
from rig.env import PrivateHome  # noqa: E402
from rig.pulse import PulseAudio  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402
from rig.xvfb import Xvfb  # noqa: E402

PROBE = ac.tool("cast_probe")
RX = netns.RX_ADDR
AUDIO_PORT = 51100
USER_AGENT = "User-Agent: Mirava (Mirava 1.0)\r\n"
DISPLAY_NAME = "Raum 7 · 会议室"


def head(method, cseq, length, reconnect=None):
    text = f"{method} rtsp://{RX} RTSP/1.0\r\nCSeq: {cseq}\r\n{USER_AGENT}"
    if reconnect is not None:
        text += f"Reconnect: {reconnect}\r\n"
    return (text + f"Content-Length: {length}\r\n\r\n").encode("latin-1")


def expected_user():
    """The name the program reports for the user: the first of these variables that is
    set (the probe inherits this environment), else the host name."""
    for name in ("USERNAME", "USER", "USERDOMAIN", "HOSTNAME", "DOMAINNAME"):
        if name in os.environ:
            return os.environ[name]
    return socket.gethostname()


def data(value):
    return bytes.fromhex(value["data_hex"])


class CastSessionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pair = netns.NetnsPair().create()
        cls.xvfb = Xvfb(1920, 1080).start()
        cls.pulse = PulseAudio().start()

    @classmethod
    def tearDownClass(cls):
        cls.pulse.stop()
        cls.xvfb.stop()
        cls.pair.destroy()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tvc-cast-")
        self.addCleanup(self.tmp.cleanup)
        self.home = PrivateHome()
        self.addCleanup(self.home.cleanup)

    def run_cast(self, services, seconds, *args, until=None):
        """Runs the probe against a fake receiver with these services until it ends;
        returns (receiver, probe). The receiver is stopped, its events kept. The probe's
        times (seconds, pauses) count from the session's first status: a busy machine may
        take seconds to start the senders, and each case's time is for what follows. With
        until(receiver, probe), the user stops the cast (SIGTERM) once it holds, however long
        a busy machine takes; seconds is then what an idle machine needs for it."""
        receiver = FakeReceiver(services, self.pair)
        receiver.start()
        self.addCleanup(receiver.cleanup)
        env = self.pulse.env(self.home.env(self.xvfb.env()))
        env["QT_QPA_PLATFORM"] = "xcb"
        limit = procs.patient(seconds) + 30 if until else seconds
        probe = ac.Probe(self.pair.prefix("pc") + [PROBE, "--ip", RX, "--seconds", str(limit),
                                                   "--display-name", DISPLAY_NAME, "--from-status", *args], env)
        self.addCleanup(probe.kill)
        if until:
            procs.wait_for(lambda: probe.proc.poll() is not None or until(receiver, probe), seconds,
                           what=until.__doc__)
            if probe.proc.poll() is None:
                probe.proc.send_signal(signal.SIGTERM)
        self.assertEqual(probe.wait(limit + 40), 0, "\n".join(probe.log[-60:]))
        time.sleep(0.3)
        receiver.stop()
        return receiver, probe

    def statuses(self, probe):
        return [int(line.split()[1]) for line in probe.lines if line.startswith("status ")]

    def line_ms(self, probe, name):
        """The probe's lines of this name: (ms since its start, wall-clock seconds)."""
        return [(int(line.split()[-2]), int(line.split()[-1]) / 1000.0) for line in probe.lines
                if line.split()[:-2] == name.split()]

    def requests(self, receiver):
        return receiver.events("rtsp", "request")

    def full_services(self, **rtsp):
        options = {"audio_data_port": AUDIO_PORT, "audio_control_port": AUDIO_PORT + 1}
        options.update(rtsp)
        return {
            "rtsp": options,
            "video": {"dump": os.path.join(self.tmp.name, "video.h264")},
            "audio": {"port": AUDIO_PORT},
            "reverse_control": {},
        }

    def test_whole_cast(self):
        def cast_shown(receiver, probe):
            """pictures, sound and heartbeats before the pause and after the resume"""
            resumed = self.line_ms(probe, "resumed")
            frames, packets = receiver.events("video", "frame"), receiver.events("audio", "packet")
            return (resumed and len(frames) > 20 and len(packets) > 150
                    and any(f["t"] > resumed[0][1] + 0.1 for f in frames)
                    and any(p["t"] > resumed[0][1] + 0.1 for p in packets)
                    and len([r for r in self.requests(receiver) if r["method"] == "OPTIONS"]) >= 3)
        receiver, probe = self.run_cast(self.full_services(), 7.0, "--pause-at", "3.5", "--resume-at", "5.0",
                                        until=cast_shown)
        requests = self.requests(receiver)
        methods = [r["method"] for r in requests]
        self.assertEqual(methods[:3], ["DESCRIBE", "SETUP", "SETUP"])
        self.assertEqual(methods[-1], "TEARDOWN")
        self.assertTrue(all(m == "OPTIONS" for m in methods[3:-1]), methods)
        # One a second once the senders run (the user stopped the cast once three had come).
        self.assertGreaterEqual(methods.count("OPTIONS"), 3)

        # Every head byte for byte, numbered from 0 in order.
        for index, request in enumerate(requests):
            body = bytes.fromhex(request["body_hex"])
            self.assertEqual(request["cseq"], index)
            expected = head(request["method"], index, len(body),
                            reconnect=0 if request["method"] == "DESCRIBE" else None)
            self.assertEqual(bytes.fromhex(request["head_hex"]), expected, request["method"])
        self.assertEqual(requests[0]["body_hex"], "")

        # The heartbeat: once a second, never sooner; its pace is the fastest gap (a busy
        # machine may wake the session late for any of them, not for every one).
        options = [r["mono"] for r in requests if r["method"] == "OPTIONS"]
        gaps = [b - a for a, b in zip(options, options[1:])]
        print("OPTIONS gaps", [round(g, 3) for g in gaps])
        for gap in gaps:
            self.assertGreaterEqual(gap, 0.99)
        self.assertLess(min(gaps), 1.3, gaps)

        # The video stream description (plistlib), keys and types in order.
        video = requests[1]["plist"]["streams"][0]
        self.assertEqual(list(video), ["type", "windowStream", "UbuntuStream", "machine_name", "machine_ip",
                                       "machine_mac_address", "mouse_style", "log_connectId", "device_info"])
        self.assertIs(video["windowStream"], True)
        self.assertEqual((video["type"], video["UbuntuStream"], video["mouse_style"]), (110, 1, 1))
        self.assertEqual(data(video["machine_name"]).decode("utf-8"), DISPLAY_NAME)
        self.assertEqual(data(video["machine_ip"]), netns.PC_ADDR.encode())
        mac = json.loads(subprocess.run(["ip", "-j", "-n", self.pair.names["pc"], "link", "show",
                                         self.pair.links["pc"]], capture_output=True, text=True,
                                        check=True).stdout)[0]["address"]
        self.assertEqual(data(video["machine_mac_address"]), mac.replace(":", "").encode())
        self.assertEqual(data(video["log_connectId"]), b"0")
        user = expected_user()
        info = data(video["device_info"])
        self.assertEqual(info, json.dumps({"AccountName": user, "DeviceName": DISPLAY_NAME,
                                           "Network": "network", "System": "linux", "Version": "v7.6.0312"},
                                          separators=(",", ":"), ensure_ascii=False).encode("utf-8"))
        self.assertEqual(requests[2]["plist"], {"streams": [{"type": 96, "audioFormat": 16777216}]})
        self.assertEqual(requests[-1]["body_hex"], requests[1]["body_hex"])

        # plistutil reads the binary bodies alike.
        body = os.path.join(self.tmp.name, "setup_video.bin")
        with open(body, "wb") as f:
            f.write(bytes.fromhex(requests[1]["body_hex"]))
        xml = subprocess.run(["plistutil", "-i", body, "-o", "-"], capture_output=True, text=True,
                             check=True, timeout=10).stdout
        self.assertEqual(re.findall(r"<key>(\w+)</key>", xml)[1:],
                         ["type", "windowStream", "UbuntuStream", "machine_name", "machine_ip",
                          "machine_mac_address", "mouse_style", "log_connectId", "device_info"])
        self.assertIn("<integer>110</integer>", xml)
        self.assertIn("<true/>", xml)

        # Status: 0 once, when the first picture has gone out; the senders started.
        self.assertEqual(self.statuses(probe), [0])
        self.assertEqual(len(self.line_ms(probe, "success")), 1)
        self.assertEqual(self.line_ms(probe, "screengrab_failed"), [])
        # Frames keep coming (the user stopped the cast once they had); how many a second is
        # a figure of speed (video_pipeline_bench), lower on a busy machine.
        frames = receiver.events("video", "frame")
        self.assertGreater(len(frames), 20)
        self.assertEqual(frames[0]["type"], 256)
        self.assertEqual(receiver.events("reverse_control", "connected")[0]["peer"][0], netns.PC_ADDR)

        # The video: an H.264 stream of the screen's size that decodes without an error.
        dump = os.path.join(self.tmp.name, "video.h264")
        shown = subprocess.run(["ffprobe", "-v", "error", "-f", "h264", "-show_entries",
                                "stream=codec_name,width,height", "-of", "csv=p=0", dump],
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(shown.stdout.strip(), "h264,1920,1080", shown.stderr)
        decoded = subprocess.run(["ffmpeg", "-v", "error", "-f", "h264", "-i", dump, "-f", "null", "-"],
                                 capture_output=True, text=True, timeout=120)
        self.assertEqual((decoded.returncode, decoded.stderr), (0, ""))

        # The sound: packets to the data port that FFmpeg's own decoder reads.
        packets = receiver.events("audio", "packet")
        self.assertGreater(len(packets), 150)
        figures = ac.eld_decode(receiver.events_path, os.path.join(self.tmp.name, "sound.pcm"))
        print("audio", figures)
        self.assertEqual(figures["packets"], len(packets))
        self.assertEqual(figures["errors"], 0)
        self.assertEqual(figures["profile"], 38)

        # The pause holds back pictures and sound (allowing what was in flight, which a busy
        # machine may take a while to read).
        paused = self.line_ms(probe, "paused")[0][1]
        resumed = self.line_ms(probe, "resumed")[0][1]
        late_frames = [f for f in frames if paused + 0.8 < f["t"] < resumed - 0.05]
        late_packets = [p for p in packets if paused + 0.8 < p["t"] < resumed - 0.05]
        self.assertEqual((late_frames, late_packets), ([], []))
        self.assertTrue(any(f["t"] > resumed + 0.1 for f in frames))
        self.assertTrue(any(p["t"] > resumed + 0.1 for p in packets))

    def test_reconnect_session(self):
        receiver, probe = self.run_cast(self.full_services(), 2.0, "--reconnect")
        requests = self.requests(receiver)
        self.assertEqual(bytes.fromhex(requests[0]["head_hex"]), head("DESCRIBE", 0, 0, reconnect=1))
        # Stopped by the user (the probe's end): TEARDOWN, as for any other session.
        self.assertEqual(requests[-1]["method"], "TEARDOWN")
        self.assertEqual(self.statuses(probe), [0])

    def test_refusals(self):
        for answer, code in (("deny", 209), ("busy", 305)):
            with self.subTest(answer=answer):
                receiver, probe = self.run_cast(self.full_services(describe=answer), 2.0)
                self.assertEqual(self.statuses(probe), [code])
                self.assertEqual([r["method"] for r in self.requests(receiver)], ["DESCRIBE"])
                self.assertEqual(receiver.events("video", "connected"), [])
                self.assertEqual(receiver.events("reverse_control", "connected"), [])

    def test_nothing_listening(self):
        services = self.full_services()
        del services["rtsp"]
        receiver, probe = self.run_cast(services, 2.0)
        self.assertEqual(self.statuses(probe), [300])
        self.assertEqual(receiver.events("video", "connected"), [])

    def test_heartbeat_unanswered(self):
        receiver, probe = self.run_cast(self.full_services(options_answer_count=1), 14.0)
        self.assertEqual(self.statuses(probe), [0, 302])
        methods = [r["method"] for r in self.requests(receiver)]
        self.assertEqual(methods.count("OPTIONS"), 5)
        self.assertNotIn("TEARDOWN", methods)
        # The senders were stopped with the session: the video connection closed by us.
        closed = receiver.events("video", "closed")
        self.assertEqual(len(closed), 1)
        # After the last OPTIONS' 1 s without a reply, not when the run ends 8 s later.
        self.assertLess(closed[0]["t"] - receiver.events("rtsp", "request")[-1]["t"], 5.0)

    def test_connection_dropped(self):
        receiver, probe = self.run_cast(self.full_services(close_after_options=2), 5.0)
        # The stream is reported up (0) once the video sender has connected, which on a busy
        # machine may come after the receiver dropped the channel (at the second heartbeat, a
        # second in): the drop is reported either way, once and last.
        self.assertIn(self.statuses(probe), ([0, 302], [302]))
        self.assertNotIn("TEARDOWN", [r["method"] for r in self.requests(receiver)])

    def test_video_stream_failures(self):
        services = self.full_services()
        # Closed after about a second and a half of pictures (later on a loaded machine, where
        # fewer pictures a second go out), when the first picture has long been reported.
        services["video"]["close_after_frames"] = 30
        receiver, probe = self.run_cast(services, 6.0)
        self.assertEqual(self.statuses(probe), [0, 303])
        self.assertNotIn("TEARDOWN", [r["method"] for r in self.requests(receiver)])

        services = self.full_services()
        del services["video"]
        receiver, probe = self.run_cast(services, 5.0)
        self.assertEqual(self.statuses(probe), [304])
        self.assertNotIn("TEARDOWN", [r["method"] for r in self.requests(receiver)])


if __name__ == "__main__":
    unittest.main()
