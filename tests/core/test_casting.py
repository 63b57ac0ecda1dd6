"""The whole program casting to the fake receiver, driven as a user would (xdotool on the
rig's Xvfb, the program in "pc", the receiver in "rx", a private PulseAudio): connect by
typed address, press share, pause, resume, stop; the reconnect after a dropped video
connection; the file offer fetched by the receiver. Checked with independent tools:
ffprobe/ffmpeg on the video the receiver got, FFmpeg's AAC decoder on its sound, sha256 of
the fetched file, pactl for the sound server's state after the program ends."""
import contextlib
import datetime
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "audio"))

import audio_check as ac  # noqa: E402
import tvcprogram  # noqa: E402
from tvcprogram import ProgramTestCase, settings_keys, write_settings, xdotool  # noqa: E402
from rig import procs  # noqa: E402
from rig.fakebin import FakeTools  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402
from soundrecords import fill, put_back_process, records, small_disk, wait_for_put_back, wait_until_ended  # noqa: E402
from rig.xwatch import WindowWatcher  # noqa: E402

RECEIVER = "198.18.0.2"
AUDIO_PORT = 51100
SHOTS = os.path.join(ac.build_dir(), "tests", "artifacts", "casting")

# Window-relative centres of the form's widgets at 860 x 640.
SHARE = (252, 447)
FILE = (105, 598)
PAUSE = (380, 447)
STOP = (480, 447)
DISCONNECT = (800, 58)
CLOSE = (832, 19)
FULL_SCREEN = (704, 58)
EXCLUSIVE = (606, 58)
OTHER_PEER = "198.18.0.3"


def receiver_script(tmp, rtsp=None, video=None, control_pushes=None, **extra):
    script = {
        "command_port": {"name": "Room-1", "feature": "100000",
                         "fetch_dir": os.path.join(tmp, "fetched")},
        "control": {"heartbeat": "on", "pushes": control_pushes or [
            {"at": 0.3, "lines": [{"castMode": 1, "castState": 1, "multiScreen": 1}]}]},
        "rtsp": dict({"audio_data_port": AUDIO_PORT, "audio_control_port": AUDIO_PORT + 1},
                     **(rtsp or {})),
        "video": dict({"dump": os.path.join(tmp, "video.h264")}, **(video or {})),
        "audio": {"port": AUDIO_PORT},
        "reverse_control": {},
        "mirror_state": {},
    }
    script.update(extra)
    return script


def fill_up(folder, keep):
    """Mounts a small tmpfs on folder that holds the files of keep ({name: bytes}) and is
    then filled to its last page: a full data disk. Returns the unmount command."""
    unmount = small_disk(folder, keep)
    fill(folder)
    return unmount


def session_starts(log):
    """The times (s) at which the program started each cast session, as its log has them."""
    found = re.findall(r"^\[[^]]*\]\w (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) startRTSP start", log, re.M)
    return [datetime.datetime.strptime(t, "%Y-%m-%d %H:%M:%S.%f").timestamp() for t in found]


class CastingTest(ProgramTestCase):
    def setUp(self):
        super().setUp()
        self.tmp = tempfile.mkdtemp(prefix="tvc-casting-")

    # ---- helpers ---------------------------------------------------------------------

    def shot(self, name):
        os.makedirs(SHOTS, exist_ok=True)
        self.rig.screenshot().save(os.path.join(SHOTS, name + ".png"))

    def connect(self, receiver):
        super().connect(receiver, RECEIVER)

    def share(self, receiver):
        self.click(SHARE)
        receiver.wait_event("video", "frame", count=30, timeout=30)

    def methods(self, receiver):
        return [r["method"] for r in receiver.events("rtsp", "request")]

    def play_tone(self, seconds):
        wav = os.path.join(self.tmp, "tone.wav")
        ac.write_tone_wav(wav, seconds=seconds)
        return subprocess.Popen(["paplay", wav], env=self.pulse.env())

    # ---- the main road ---------------------------------------------------------------

    def test_share_pause_resume_stop(self):
        before = self.pulse.state()
        # The receiver moves this PC's pointer (its 1920x1080 space on this 1920x1080 screen).
        steer = {"steps": [{"at": 2.5, "pointer": [5, 3, 1234, 567, 0]}]}
        with FakeReceiver(receiver_script(self.tmp, reverse_control=steer),
                          self.rig.pair) as receiver:
            self.start()
            self.connect(receiver)
            self.share(receiver)
            tone = self.play_tone(4.0)
            self.shot("sharing")
            receiver.wait_event("reverse_control", "sent", timeout=15)
            time.sleep(0.5)
            where = xdotool(self.env, "getmouselocation", "--shell").stdout
            self.assertIn("X=1234\nY=567\n", where)
            self.assertEqual(self.methods(receiver)[:3], ["DESCRIBE", "SETUP", "SETUP"])
            tone.wait(timeout=30)
            # Pause: one second after the press both streams stop; a second press resumes. (What
            # was sent before may still be read a moment later on a busy machine.)
            self.click(PAUSE)
            paused_at = time.time()
            time.sleep(3.5)
            resumed_at = time.time()
            self.click(PAUSE)
            procs.wait_for(lambda: [f for f in receiver.events("video", "frame")
                                    if f["t"] > resumed_at] or None, 10, what="frames after resume")
            for service, event in (("video", "frame"), ("audio", "packet")):
                during = [e for e in receiver.events(service, event)
                          if paused_at + 2.0 < e["t"] < resumed_at - 0.05]
                self.assertEqual(during, [], service)
            procs.wait_for(lambda: [p for p in receiver.events("audio", "packet") if p["t"] > resumed_at] or None,
                           5, what="sound after the resume")
            # Stop: the control message, then the session's TEARDOWN.
            self.click(STOP)
            procs.wait_for(lambda: "TEARDOWN" in self.methods(receiver) or None, 15,
                           what="the TEARDOWN")
            lines = [e["text"] for e in receiver.events("control", "line")]
            self.assertTrue(any('"cancelCastRequest"' in line for line in lines), lines[-5:])
            self.shot("stopped")
            # What the stopped session still reported starts nothing.
            time.sleep(2)
            self.assertEqual(self.methods(receiver).count("DESCRIBE"), 1)
            self.assertFalse(self.other_windows())
            self.assertEqual(self.run_.stop(), 0)
            wait_for_put_back(self.run_)
            self.assertEqual(self.pulse.state(), before)
            figures = ac.eld_decode(receiver.events_path, os.path.join(self.tmp, "sound.pcm"))

        dump = os.path.join(self.tmp, "video.h264")
        shown = subprocess.run(["ffprobe", "-v", "error", "-f", "h264", "-show_entries",
                                "stream=codec_name,width,height", "-of", "csv=p=0", dump],
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(shown.stdout.strip(), "h264,1920,1080", shown.stderr)
        # The colours on screen: the window's blue title bar and the black screen beside it.
        size = 1920 * 1080 * 3
        raw = subprocess.run(["ffmpeg", "-v", "error", "-f", "h264", "-i", dump, "-frames:v", "20",
                              "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             capture_output=True, timeout=120).stdout
        self.assertGreaterEqual(len(raw), size)
        frame = raw[-size:]

        def pixel(x, y):
            at = (y * 1920 + x) * 3
            return tuple(frame[at:at + 3])
        title = pixel(self.origin[0] + 300, self.origin[1] + 20)
        for got, want in ((title, (0, 122, 255)), (pixel(20, 20), (0, 0, 0))):
            self.assertTrue(all(abs(g - w) <= 16 for g, w in zip(got, want)), (got, want))
        print("audio", figures)
        self.assertEqual(figures["errors"], 0)
        ac.assert_tone(self, os.path.join(self.tmp, "sound.pcm"), 2.0, "cast sound")

    def test_share_without_capture_module(self):
        """The program without lib/libtvc_capture.so beside it: it starts and connects; a
        press on share loads nothing, says so in the log, sends no picture and stops the
        cast as for a screen that cannot be grabbed; the program goes on running."""
        bare = os.path.join(self.tmp, "bare")
        os.makedirs(os.path.join(bare, "lib"))
        shutil.copy2(tvcprogram.PROGRAM, bare)
        os.symlink(os.path.join(os.path.dirname(tvcprogram.PROGRAM), "lib", "libcastview.so"),
                   os.path.join(bare, "lib", "libcastview.so"))
        program = tvcprogram.PROGRAM
        tvcprogram.PROGRAM = os.path.join(bare, "tolvekcast")
        try:
            with FakeReceiver(receiver_script(self.tmp), self.rig.pair) as receiver:
                self.start()
                self.connect(receiver)
                self.click(SHARE)
                procs.wait_for(lambda: "TEARDOWN" in self.methods(receiver) or None, 30,
                               what="the TEARDOWN of the cast that cannot capture")
                log = self.run_.log()
                self.assertIn("cannot load the capture module", log)
                self.assertIn("x11grab unavailable: no capture module", log)
                self.assertEqual(receiver.events("video", "frame"), [])
                self.assertIsNone(self.run_.proc.poll())
                self.assertEqual(self.run_.stop(), 0)
        finally:
            tvcprogram.PROGRAM = program

    # ---- the receiver's permission ---------------------------------------------------

    def test_permission_rules(self):
        """The share and file buttons by the receiver's cast mode and safe mode."""
        approve = [{"key": "requestCast", "lines": [{"replyCastRequest": 1}], "delay": 0.5}]
        cases = [
            # (name, button, state pushed by the receiver, what follows)
            ("share forbidden", SHARE, {"castMode": 0}, "refused"),
            ("share asked first", SHARE, {"castMode": 2}, "asked"),
            ("file forbidden", FILE, {"castMode": 0}, "refused"),
            ("file asked first", FILE, {"castMode": 2}, "asked"),
            ("file at once in safe mode", FILE, {"castMode": 2, "safeMode": True}, "at once"),
        ]
        for name, button, state, outcome in cases:
            pushes = [{"at": 0.3, "lines": [state]}]
            script = receiver_script(self.tmp, control_pushes=pushes)
            script["control"]["replies"] = approve
            with self.subTest(name), FakeReceiver(script, self.rig.pair) as receiver, \
                    self.start_afresh():
                self.connect(receiver)
                # The receiver's state (pushed with the cast mode) has arrived.
                time.sleep(1)
                self.click(button)
                time.sleep(2.5)
                # What must follow comes, however slowly a busy machine gets to it.
                if outcome == "asked":
                    procs.wait_for(lambda: [e for e in receiver.events("control", "line")
                                            if '"requestCast"' in e["text"]] or None, 5, what="the request")
                if outcome != "refused" and button == FILE:
                    procs.wait_for(lambda: "file server on port" in self.run_.log() or None, 5,
                                   what="the file dialog")
                asked = [e for e in receiver.events("control", "line") if '"requestCast"' in e["text"]]
                opened = "file server on port" in self.run_.log()
                described = bool(self.describes(receiver))
                if outcome == "refused":
                    self.shot(name.replace(" ", "-"))
                    self.assertEqual((asked, opened, described), ([], False, False))
                    # The message stays until the user closes it.
                    procs.wait_for(self.other_windows, 5, what="the feature-disabled message")
                elif outcome == "asked":
                    self.assertEqual(len(asked), 1)
                    self.assertIn('"requestCast":7', asked[0]["text"].replace(" ", ""))
                    if button == SHARE:
                        procs.wait_for(lambda: self.describes(receiver) or None, 15,
                                       what="the cast after the approval")
                    else:
                        self.assertTrue(opened, "the file dialog after the approval")
                else:
                    self.assertEqual((asked, opened), ([], True))
                # Ends in order, also with the file dialog open: a cast's sound changes go.
                self.assertEqual(self.run_.stop(), 0)

    def test_full_screen_and_exclusive_requests(self):
        """The header buttons ask the receiver by its cast state; its answer turns them."""
        pushes = [{"at": 0.3, "lines": [{"castMode": 1, "castState": 1, "multiScreen": 1}]},
                  {"at": 4.0, "lines": [{"castState": 2}]},
                  {"at": 7.0, "lines": [{"castState": 3}]}]
        with FakeReceiver(receiver_script(self.tmp, control_pushes=pushes),
                          self.rig.pair) as receiver:
            self.start()
            self.connect(receiver)
            wanted = []

            def sent():
                return [e["text"].replace(" ", "") for e in receiver.events("control", "line")
                        if "requestCast" in e["text"] or "requestExclusiveScreen" in e["text"]
                        or "exitFullscreen" in e["text"]]
            accepted = receiver.events("control", "connect")[0]["t"]
            # Times after the receiver accepted the channel, between its state pushes.
            for at, button, text in ((1.5, FULL_SCREEN, '"requestCast":8'),
                                     (2.5, EXCLUSIVE, '"requestExclusiveScreen":1'),
                                     (5.0, FULL_SCREEN, '"exitFullscreen":"N"'),
                                     (8.0, EXCLUSIVE, '"requestExclusiveScreen":0')):
                procs.wait_for(lambda: time.time() > accepted + at or None, 30,
                               what="the receiver's state")
                self.click(button)
                wanted.append(text)
                procs.wait_for(lambda: len(sent()) >= len(wanted) or None, 10, what=text)
            self.assertEqual(len(sent()), len(wanted), sent())
            for line, text in zip(sent(), wanted):
                self.assertIn(text, line)
            self.assertEqual(self.run_.stop(), 0)

    # ---- where the window's trace lines go ---------------------------------------------

    def test_trace_lines_on_standard_error_only(self):
        """The window's short trace lines go to Qt's debug stream: standard error has them,
        the log file does not. Connect, share, full screen (the receiver answers with an
        invitation, accepted at once, which ends the running cast and brings the ready page
        back), share again, stop."""
        traces = ["is ip", "start get server info...", "Dealauthchoose ", "/////////mmmmmmmmmm",
                  "qssssssssssss", "stopmirrornnmm,,,", "on_stopmirrorBtn_clicked"]
        invite = [{"key": "requestCast", "value": 8, "delay": 0.5, "lines": [{"inviteCast": "Room 2"}]}]
        script = receiver_script(self.tmp)
        script["control"]["replies"] = invite
        with FakeReceiver(script, self.rig.pair) as receiver:
            self.start()
            self.connect(receiver)
            self.share(receiver)
            self.click(FULL_SCREEN)
            procs.wait_for(lambda: "TEARDOWN" in self.methods(receiver) or None, 15,
                           what="the invitation to end the running cast")
            self.click(SHARE)
            procs.wait_for(lambda: self.methods(receiver).count("DESCRIBE") == 2 or None, 15,
                           what="the second cast")
            self.click(STOP)
            procs.wait_for(lambda: "on_stopmirrorBtn_clicked" in self.run_.stderr() or None, 10,
                           what="the stop button")
            self.assertEqual(self.run_.stop(), 0)
        log, stderr = self.run_.log(), self.run_.stderr()
        for text in traces:
            with self.subTest(text):
                self.assertIn(text, stderr)
                self.assertNotIn(text, log)
        # The logger's own lines still reach the file.
        self.assertIn("startNetworkMonitor", log)

    # ---- the sound server after the program ends -------------------------------------

    def test_sound_state_after_exit(self):
        """Whatever way a run during a cast ends, the user's sound is as before it started
        (the cast made its own sink the default and loaded its modules beside the
        start-up's), the microphone the default source again. A sound server that answers slowly, as on a loaded machine (1.5 s a
        module's unloading), gets everything put back all the same, by the exit or by the
        put-back process that the exit hands it to. After a SIGKILL, the next start puts it
        back, also when the data folder is on a full disk (the record of the changes is kept
        in the runtime folder). A cast on a full runtime folder changes nothing it cannot
        record: after a SIGKILL there, once room is made, the next start and exit leave the
        sound server as before."""
        # The user's default: a sink named as a sound card's output, which is the one the cast
        # captures from and replaces as the default with its own.
        card = self.pulse.pactl("load-module", "module-null-sink", "sink_name=alsa_output.speakers").stdout.strip()
        self.addCleanup(self.pulse.pactl, "unload-module", card)
        self.addCleanup(self.pulse.pactl, "set-default-sink", "Speaker")
        self.pulse.pactl("set-default-sink", "alsa_output.speakers")
        # And a microphone as the default source, which the start-up replaces for the run.
        microphone = self.pulse.pactl("load-module", "module-null-source", "source_name=Microphone").stdout.strip()
        self.addCleanup(self.pulse.pactl, "unload-module", microphone)
        self.pulse.pactl("set-default-source", "Microphone")
        real_tools = [{"tool": "pactl", "passthrough": True}, {"tool": "pacmd", "passthrough": True}]
        slow_unloading = [{"tool": "pactl", "args": ["unload-module"], "passthrough": True, "delay": 1.5}] + real_tools
        for ending in ("sigterm", "close_button", "sigkill", "sigkill_full_disk", "sigkill_full_runtime",
                       "sigterm_slow_sound_server"):
            # Each case ends its runs, however it ends, before its receiver goes.
            with self.subTest(ending), FakeReceiver(receiver_script(self.tmp),
                                                    self.rig.pair) as receiver, \
                    contextlib.ExitStack() as runs:
                before = self.pulse.state()
                self.home = self.rig.home()
                settings = os.path.join(self.home.app_data, "settings.ini")
                write_settings(settings, settings_keys({("other", "first_time_run"): "0"}))
                full_disk = ending == "sigkill_full_disk"
                if full_disk:
                    with open(settings, "rb") as f:
                        unmount = fill_up(self.home.app_data, {"settings.ini": f.read()})
                    self.addCleanup(subprocess.run, unmount, timeout=20)
                full_runtime = ending == "sigkill_full_runtime"
                if full_runtime:
                    self.addCleanup(subprocess.run, small_disk(self.home.runtime), timeout=20)
                    fill(self.home.runtime)
                slow = ending == "sigterm_slow_sound_server"
                fakes = runs.enter_context(FakeTools(["pactl", "pacmd"], real_tools)) if slow else None
                extra = fakes.env({"PATH": tvcprogram.SYSTEM_PATH}) if slow else None
                runs.enter_context(self.start(ready=not full_disk, extra=extra))
                self.connect(receiver)
                self.share(receiver)
                if full_runtime:
                    # Nothing of it could be recorded: no sink of its own, no default changed.
                    procs.wait_for(lambda: self.run_.said("not loading") or None, 15,
                                   what="the cast's sink left unmade")
                    self.assertNotIn("Default Sink: MiravaSink", self.pulse.state()["defaults"])
                else:
                    # The cast has its own sink, the default while it runs, and its loopback.
                    during = procs.wait_for(lambda: (lambda state: state if "Default Sink: MiravaSink" in state["defaults"]
                                                     else None)(self.pulse.state()), 15, what="the cast's sink as the default")
                    self.assertNotEqual(during["modules"], before["modules"])
                if ending.startswith("sigterm"):
                    if slow:
                        fakes.set_responses(slow_unloading)
                    asked = time.monotonic()
                    self.assertEqual(self.run_.stop(), 0)
                    took = time.monotonic() - asked
                    putback = put_back_process(self.run_)
                    if putback:
                        wait_until_ended(putback, 60)
                    print(f"{ending}: the program ended {took:.1f} s after SIGTERM; put-back process: "
                          f"{putback or 'none'}, ended {time.monotonic() - asked:.1f} s after SIGTERM", flush=True)
                    # A server that answers, however slowly, is never taken for hung: the exit
                    # hands over only what a blocked worker keeps it from.
                    self.assertFalse(self.run_.said("did not answer within"), self.run_.log()[-3000:])
                elif ending == "close_button":
                    self.click(CLOSE)
                    self.assertEqual(self.run_.wait(20), 0)
                else:
                    self.run_.kill()
                    if full_disk:
                        self.assertEqual(self.run_.log(), "")  # nothing could be written there
                        self.assertTrue(os.path.exists(
                            os.path.join(self.home.runtime, "tolvekcast-soundchanges.json")))
                    if full_runtime:
                        os.remove(os.path.join(self.home.runtime, "filler"))  # room made
                    runs.enter_context(self.start(ready=not full_disk))
                    self.assertEqual(self.run_.stop(), 0)
                wait_for_put_back(self.run_)
                self.assertEqual(self.pulse.state(), before)
                self.assertEqual(records(self.home), [])

    # ---- the reconnect ---------------------------------------------------------------

    def describes(self, receiver):
        """The "Reconnect" header of every DESCRIBE, in order, with its arrival time."""
        found = []
        for request in receiver.events("rtsp", "request"):
            if request["method"] == "DESCRIBE":
                value = dict((k.lower(), v) for k, v in request["headers"]).get("reconnect")
                found.append((value, request["mono"]))
        return found

    def other_windows(self):
        """The program's visible windows besides the main window, now."""
        return [w for w in self.run_.windows() if w[0] != self.wid]

    def countdowns(self, watcher, since):
        """The program's windows besides the main window that were shown since then (in the
        reconnect cases: the countdown), whether or not they are still on screen."""
        return watcher.shown(pid=self.run_.pid, since=since, exclude=[self.wid])

    def test_reconnect(self):
        cases = {
            # The receiver drops the video connection: the countdown shows and the restarted
            # session says it is a reconnect.
            "dropped": dict(video={"close_after_frames": 40}),
            # The user ended the mirror at the receiver first: no reconnect.
            "stop_mirror_first": dict(video={"close_after_frames": 40},
                                      mirror_state={"pushes": [{"at": 0.3, "raw": "STOP_MIRROR"}]}),
            # Every restart refused: the attempts end at the limit, the control channel stays.
            "refused": dict(video={"close_after_frames": 40}, rtsp={"describe_later": "deny"}),
        }
        for name, options in cases.items():
            # The watcher records the windows shown from before the share on: the countdown
            # hides as soon as the restarted session succeeds, which on a busy machine may be
            # before the test looks. Each case ends its program before its receiver goes.
            with self.subTest(name), \
                    FakeReceiver(receiver_script(self.tmp, **options), self.rig.pair) as receiver, \
                    WindowWatcher(self.rig.display) as watcher, self.start_afresh():
                self.connect(receiver)
                shared = time.time()
                self.click(SHARE)
                receiver.wait_event("video", "closed", timeout=30)
                if name == "dropped":
                    procs.wait_for(lambda: len(self.describes(receiver)) >= 2 or None, 15,
                                   what="the restarted session")
                    self.shot("reconnect-countdown")
                    self.assertEqual([d[0] for d in self.describes(receiver)[:2]], ["0", "1"])
                    procs.wait_for(lambda: self.countdowns(watcher, shared), 5, what="the countdown")
                elif name == "stop_mirror_first":
                    time.sleep(4)
                    self.assertEqual(len(self.describes(receiver)), 1)
                    self.assertEqual(self.countdowns(watcher, shared), [])
                    self.assertNotIn("reset connect count", self.run_.log())
                else:
                    # 303 counts attempt 1; each refused restart one more; the restart after
                    # attempt 10 is refused as the eleventh, which gives up.
                    procs.wait_for(lambda: "cancelReconnectEvent" in self.run_.log() or None, 40,
                                   what="the reconnect to give up")
                    time.sleep(2)
                    describes = self.describes(receiver)
                    self.assertEqual([d[0] for d in describes], ["0"] + ["1"] * 10)
                    # A second apart, on the program's own clock: the log's time of each session's
                    # start (the receiver reads the requests a busy machine's moment late, or not).
                    starts = session_starts(self.run_.log())
                    gaps = [round(b - a, 3) for a, b in zip(starts[1:], starts[2:])]
                    self.assertEqual(len(starts), 11, starts)
                    # A coarse timer may end up to 5 % early.
                    self.assertTrue(all(gap >= 0.94 for gap in gaps), gaps)
                    # The countdown showed while it counted, and went when the program gave up.
                    self.assertTrue(self.countdowns(watcher, shared))
                    self.assertFalse(self.other_windows())
                    lines = [e["text"] for e in receiver.events("control", "line")]
                    self.assertFalse([line for line in lines if '"disconnect"' in line])
                    self.assertFalse(receiver.events("control", "closed"))
                    # The given-up reconnect is over: the next share is a fresh start (no
                    # reconnect header), and its refusal restarts nothing.
                    shared = time.time()
                    self.click(SHARE)
                    procs.wait_for(lambda: len(self.describes(receiver)) >= 12 or None, 15,
                                   what="the next cast")
                    time.sleep(2.5)
                    self.assertEqual([d[0] for d in self.describes(receiver)[11:]], ["0"])
                    self.assertEqual(self.countdowns(watcher, shared), [])
                self.assertEqual(self.run_.stop(), 0)

    # ---- the file offer --------------------------------------------------------------

    def choose_file(self, path):
        """Picks the file in the file dialog that the file button opened."""
        dialog = procs.wait_for(lambda: next((w for w in self.run_.windows() if w[0] != self.wid),
                                             None), 15, what="the file dialog")
        time.sleep(0.5)
        xdotool(self.env, "windowfocus", "--sync", dialog[0])
        xdotool(self.env, "type", "--delay", "10", path)
        xdotool(self.env, "key", "Return")

    def fetch_status(self, encoded, *curl_options):
        """The HTTP status (curl's "000": no answer) of a fetch of the offered path from the
        receiver's side, as the receiver would fetch it."""
        fetch = subprocess.run(self.rig.pair.prefix("rx") + [
            "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", *curl_options,
            f"http://{self.rig.pair.addr['pc']}:8989/{encoded}"],
            capture_output=True, text=True, timeout=30)
        return fetch.stdout

    def test_file_offer(self):
        folder = os.path.join(self.home.root, "Docs 1+x")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "report.PDF")
        content = os.urandom(300000)
        with open(path, "wb") as f:
            f.write(content)
        with FakeReceiver(receiver_script(self.tmp), self.rig.pair) as receiver:
            self.start()
            self.connect(receiver)
            self.click(FILE)
            self.choose_file(path)
            try:
                fetched = receiver.wait_event("command_port", "fetched", timeout=20)[-1]
            finally:
                self.shot("file-offer")
            requests = receiver.events("command_port", "request")
            self.assertEqual([r["keyword"] for r in requests], ["getServerInfo", "auth", "Openfile"])
            self.assertEqual(bytes.fromhex(requests[1]["data_hex"]), b"auth\r\ntest 8989 Mirava \r\n\r\n")
            encoded = urllib.parse.quote(path.encode("utf-8"), safe="-._~")
            self.assertEqual(bytes.fromhex(requests[2]["data_hex"]),
                             f"Openfile\r\nOpen /{encoded} application/pdf \r\n".encode("ascii"))
            self.assertEqual((fetched["status"], fetched["length"], fetched["sha256"]),
                             (200, len(content), hashlib.sha256(content).hexdigest()))
            # Another address of the receiver's box may not fetch it.
            self.rig.pair.add_address("rx", OTHER_PEER)
            self.assertNotEqual(self.fetch_status(encoded, "--interface", OTHER_PEER), "200")
            # The receiver goes: nothing is offered any more, even to it.
            self.click(DISCONNECT)
            procs.wait_for(lambda: '"disconnect"' in str(receiver.events("control", "line")) or None,
                           10, what="the disconnect")
            time.sleep(1)
            self.assertNotEqual(self.fetch_status(encoded), "200")
            self.assertEqual(self.run_.stop(), 0)

    def test_no_file_offer_to_a_receiver_that_left(self):
        """The receiver ends the connection (code 3) while the file dialog is open: the file
        the user picks afterwards is offered to nobody."""
        path = os.path.join(self.home.root, "notes.txt")
        with open(path, "wb") as f:
            f.write(os.urandom(1000))
        pushes = [{"at": 0.3, "lines": [{"castMode": 1, "castState": 1, "multiScreen": 1}]},
                  {"at": 0.3, "cue": "dialog open", "lines": [{"disconnectClient": 1}]}]
        with FakeReceiver(receiver_script(self.tmp, control_pushes=pushes), self.rig.pair) as receiver:
            self.start()
            self.connect(receiver)
            self.click(FILE)
            procs.wait_for(lambda: len(self.run_.windows()) > 1 or None, 15, what="the file dialog")
            receiver.cue("dialog open")
            procs.wait_for(lambda: "case CAST_DIS_CONNECT" in self.run_.log() or None, 15,
                           what="the receiver to end the connection")
            self.choose_file(path)
            procs.wait_for(lambda: len(self.run_.windows()) == 1 or None, 10,
                           what="the file dialog to close")
            # An offer would reach the receiver within a second (connect, "auth", 200 ms, "Openfile").
            time.sleep(2)
            self.shot("file-offer-receiver-gone")
            requests = receiver.events("command_port", "request")
            self.assertEqual([r["keyword"] for r in requests], ["getServerInfo"])
            self.assertEqual(receiver.events("command_port", "fetched"), [])
            self.assertIn("file not offered: the receiver", self.run_.log())
            self.assertIn("file server on port 8989", self.run_.log())
            # The server runs, but has nothing for the receiver that left (it answers with an
            # error or closes the connection).
            encoded = urllib.parse.quote(path.encode("utf-8"), safe="-._~")
            self.assertNotEqual(self.fetch_status(encoded), "200")
            self.assertEqual(self.run_.stop(), 0)


if __name__ == "__main__":
    unittest.main()
