"""The whole program against receivers that answer the cast session in the ways a receiver may:
numbering its replies its own way, answering late, twice, or with a reply to no request.
Connected by typed address, Share, one program and one receiver per case:
- sound from the start (the audio SETUP's answer taken in its wait, 50 sound packets at the port
  it names, AAC-ELD access units behind their headers): replies numbered one more than the
  request's, always 0, DESCRIBE answered twice, a reply to no request behind the video SETUP's,
  DESCRIBE allowed 3 s late (the SETUP replies sent meanwhile queue behind it), DESCRIBE never
  answered and no reply numbered;
  replies that also carry "allow_deny_key" (the audio SETUP's, the video SETUP's, every one),
  each SETUP answered within its wait; replies numbered one more with the video SETUP answered
  2.5 s late (the audio SETUP then answered in its wait); DESCRIBE never answered and replies
  numbered one less, or always 0;
- sound, started once the late answer came: the audio SETUP answered 2.5 s late, also with
  replies numbered one more (the late reply then bears the number of the heartbeat sent when
  its wait ended);
- nothing cast and status 209 (no video connection, no picture, no sound, no TEARDOWN, the ready
  page back): a refusal whose CSeq is no number, two CSeq that disagree, one more than the
  request's; refused 2.5 s late (the video SETUP went out before the refusal came, nothing after),
  also with the refusal numbered one more than DESCRIBE (the video SETUP's number);
- what a SETUP reply says before how it is numbered: every SETUP reply keyed and DESCRIBE allowed
  8 s late (also numbered one more), and a receiver that echoes but answers out of order (the
  audio SETUP at once, the video SETUP's keyed reply 4 s late, DESCRIBE allowed 8 s late): sound
  from the audio SETUP's answer, the video from the end of DESCRIBE's wait;
- DESCRIBE refused once the program is held in the sound step (both SETUPs answered, the video
  streaming), the CSeq echoed or one more, a sound-server call of the audio sender's start held
  or the whole sound server stopped: nothing made or connected more than 0.2 s after the
  refusal, status 209 while the start is still held, the ready page back;
- a refusal wherever it comes: the out-of-order receiver above refusing 8 s late, with the key
  in the video SETUP's reply or in the first OPTIONS reply, or numbering one more: nothing made
  or connected more than 0.2 s after the refusal, status 209, the ready page back;
- every heartbeat answered 1.5 s late: the cast goes on to the user's Stop 14 s after Share.
Figures are printed (ctest -V)."""
import os
import plistlib
import re
import signal
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from tvcprogram import SHARE, STOP, ProgramTestCase  # noqa: E402
from rig import procs  # noqa: E402
from rig.fakebin import FakeTools  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402

RECEIVER = "198.18.0.2"
AUDIO_PORT = 51100
# A wrong cast shows at the receiver within a second of the video SETUP's answer: this long
# after the session's end, its figures are printed. What the test asserts is final by then: a
# session that has closed its cast port's connection asks nothing more and starts no sender.
WRONG_CAST_SECONDS = 3.0
# The window's trace of each status the cast session reports (on standard error).
STATUS_LINE = "/////////mmmmmmmmmm {}"
SOUND_PACKETS = 50
# A reply to a request never made, naming another sound port.
STRAY = plistlib.dumps({"streams": [{"type": 96, "dataPort": 7777}]}, fmt=plistlib.FMT_BINARY)
STRAY_REPLY = b"RTSP/1.0 200 OK\r\nCSeq: 9999\r\nContent-Length: %d\r\n\r\n" % len(STRAY) + STRAY

# A receiver that echoes the CSeq and answers out of order: the audio SETUP at once, the video
# SETUP 4 s after it was sent, DESCRIBE 8 s after DESCRIBE.
OUT_OF_ORDER = {"late": {"DESCRIBE": 8.0, "SETUP/video": 4.0}}
# name, the cast port's options, whether the sound starts with the start (its port from the
# audio SETUP's answer in its wait) or once the late answer came.
SOUND_CASES = (
    ("replies numbered one more than the request's", {"reply_cseq": ["{n+1}"]}, "start"),
    ("replies numbered 0", {"reply_cseq": ["0"]}, "start"),
    ("DESCRIBE answered twice", {"repeat": {"DESCRIBE": 2}}, "start"),
    ("a reply to no request behind the video SETUP's", {"after": {"SETUP/video": STRAY_REPLY.hex()}}, "start"),
    ("DESCRIBE allowed 3 s late", {"delays": {"DESCRIBE": 3.0}}, "start"),
    ("DESCRIBE never answered, replies without CSeq", {"describe": "silent", "reply_cseq": []}, "start"),
    ("the audio SETUP answered 2.5 s late", {"delays": {"SETUP/audio": 2.5}}, "late"),
    ("the audio SETUP's reply carries allow_deny_key", {"keyed": ["SETUP/audio"]}, "start"),
    ("the video SETUP's reply carries allow_deny_key", {"keyed": ["SETUP/video"]}, "start"),
    ("every reply carries allow_deny_key", {"keyed": ["SETUP/video", "SETUP/audio", "OPTIONS"]}, "start"),
    ("replies numbered one more, the audio SETUP answered 2.5 s late",
     {"reply_cseq": ["{n+1}"], "delays": {"SETUP/audio": 2.5}}, "late"),
    # The audio SETUP's answer waits behind the video SETUP's, within its own wait.
    ("replies numbered one more, the video SETUP answered 2.5 s late",
     {"reply_cseq": ["{n+1}"], "delays": {"SETUP/video": 2.5}}, "start"),
    ("DESCRIBE never answered, replies numbered one less", {"describe": "silent", "reply_cseq": ["{n-1}"]}, "start"),
    ("DESCRIBE never answered, replies numbered 0", {"describe": "silent", "reply_cseq": ["0"]}, "start"),
    # What a SETUP reply says before how it is numbered: each names its stream's type.
    ("every SETUP reply keyed, DESCRIBE allowed 8 s late",
     {"late": {"DESCRIBE": 8.0}, "keyed": ["SETUP/video", "SETUP/audio"]}, "start"),
    ("out of order, the video SETUP's reply keyed, DESCRIBE allowed 8 s late",
     dict(OUT_OF_ORDER, keyed=["SETUP/video"]), "start"),
    ("every SETUP reply keyed, DESCRIBE allowed 8 s late, numbered one more",
     {"late": {"DESCRIBE": 8.0}, "keyed": ["SETUP/video", "SETUP/audio"], "reply_cseq": ["{n+1}"]}, "start"),
)
# The SETUPs whose answers come within their waits: only DESCRIBE's wait runs out (when it is
# never answered) or a SETUP the receiver answers late.
ANSWERED_LATE = {"SETUP/video": "video SETUP", "SETUP/audio": "audio SETUP"}
# name, the cast port's options, the requests the receiver gets.
REFUSED_CASES = (
    ("a refusal whose CSeq is no number", {"describe": "deny", "reply_cseq": ["abc"]}, ["DESCRIBE"]),
    ("a refusal with two CSeq that disagree", {"describe": "deny", "reply_cseq": ["{n}", "{n+1}"]}, ["DESCRIBE"]),
    ("a refusal numbered one more than the request", {"describe": "deny", "reply_cseq": ["{n+1}"]}, ["DESCRIBE"]),
    # The video SETUP went out when DESCRIBE's wait ended, before the refusal came.
    ("refused 2.5 s late", {"describe": "deny", "delays": {"DESCRIBE": 2.5}}, ["DESCRIBE", "SETUP"]),
    # Its number, one more than DESCRIBE's, is the video SETUP's, still owed when it comes.
    ("refused 2.5 s late, numbered one more than the request", {"describe": "deny", "delays": {"DESCRIBE": 2.5},
                                                               "reply_cseq": ["{n+1}"]}, ["DESCRIBE", "SETUP"]),
)
# name, the cast port's options.
REFUSED_WHEREVER_CASES = (
    ("out of order, the video SETUP's reply keyed", dict(OUT_OF_ORDER, describe="deny", keyed=["SETUP/video"])),
    ("out of order, the first OPTIONS reply keyed", dict(OUT_OF_ORDER, describe="deny", keyed=["OPTIONS#1"])),
    ("out of order, the video SETUP's reply keyed, numbered one more",
     dict(OUT_OF_ORDER, describe="deny", keyed=["SETUP/video"], reply_cseq=["{n+1}"])),
)
# The user's Stop, this long after Share, in the case of the late heartbeats.
STOP_AT_S = 14.0
# The program's calls to the sound server go to the real pactl through the fake, which records
# them; the listing of sinks, the first call of the audio sender's start, can be held.
PASS_PACTL = {"tool": "pactl", "passthrough": True}
SINK_LISTING = {"tool": "pactl", "args": ["list", "short", "sinks"]}
# What the program may still make or connect after a refusal has come (the refusal's reading
# and the silencing of the senders).
REFUSAL_ACTS_S = 0.2


def tool_env(fakes):
    """What the program needs to find the fakes first on its PATH."""
    env = fakes.env()
    return {key: env[key] for key in ("PATH", "FAKE_LOG", "FAKE_DIR")}


def held_listings(program_pid):
    """The program's calls listing the sound server's sinks that are running now (the fake,
    or the real pactl it became), by process id."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
            with open(f"/proc/{entry}/stat", "rb") as f:
                parent = int(f.read().rsplit(b")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue  # gone meanwhile
        if parent == program_pid and b"list" in argv and os.path.basename(argv[argv.index(b"list") - 1]) == b"pactl" \
                and argv[argv.index(b"list"):argv.index(b"list") + 3] == [b"list", b"short", b"sinks"]:
            pids.append(int(entry))
    return pids


def made_at(frame):
    """When the program made the picture, on its monotonic clock (seconds)."""
    return frame["seconds"] + frame["fraction"] / 2 ** 32


def monotonic_of(wall):
    """A receiver record's wall-clock time on the monotonic clock."""
    return wall - (time.time() - time.monotonic())


def script(rtsp):
    """A receiver that lets this PC cast with sound, its cast port answering as rtsp says."""
    return {
        "command_port": {"name": "Room-1", "feature": "100000"},
        "control": {"heartbeat": "on", "pushes": [
            {"at": 0.3, "lines": [{"castMode": 1, "castState": 1, "multiScreen": 1, "mirrorMode": 1}]}]},
        "rtsp": dict({"describe": "allow", "audio_data_port": AUDIO_PORT, "audio_control_port": AUDIO_PORT + 1},
                     **rtsp),
        "video": {}, "audio": {"port": AUDIO_PORT}, "reverse_control": {}, "mirror_state": {},
    }


class CastRepliesTest(ProgramTestCase):

    def methods(self, receiver):
        return [r["method"] for r in receiver.events("rtsp", "request")]

    def sound_port_logged(self, late):
        """Whether the session took the sound's port from the audio SETUP's answer in its wait
        (late: after its wait)."""
        if late:
            return self.run_.said(f"the audio SETUP was answered after its wait, data port {AUDIO_PORT}")
        return re.search(rf"Audio pcm Port: +{AUDIO_PORT}\b", self.run_.log()) is not None

    def test_casts_with_sound(self):
        for name, rtsp, sound in SOUND_CASES:
            with self.subTest(name):
                self.new_home()
                with FakeReceiver(script(rtsp), self.rig.pair) as receiver, self.start():
                    self.connect(receiver, RECEIVER)
                    shared = time.monotonic()
                    self.click(SHARE)
                    try:
                        receiver.wait_event("video", "frame", count=30, timeout=30)
                        procs.wait_for(lambda: len(receiver.events("audio", "packet")) >= SOUND_PACKETS or None, 15,
                                       what="sound at the audio data port")
                    except TimeoutError:
                        pass  # what came is printed, then found wanting
                    frames = receiver.events("video", "frame")
                    packets = receiver.events("audio", "packet")
                    first_frame = f"{frames[0]['mono'] - shared:.1f} s" if frames else "never"
                    first_sound = f"{packets[0]['t'] - frames[0]['t']:.1f} s" if packets and frames else "never"
                    print(f"{name}: first picture {first_frame} after Share, first sound packet {first_sound} "
                          f"after it; {len(frames)} pictures, {len(packets)} sound packets "
                          f"at port {AUDIO_PORT}; cast requests "
                          f"{[m for m in self.methods(receiver) if m != 'OPTIONS']}", flush=True)
                    self.assertGreaterEqual(len(packets), SOUND_PACKETS)
                    # AAC-ELD access units behind the 12-byte header, from this PC.
                    self.assertTrue(all(p["length"] > 12 for p in packets))
                    self.assertEqual([m for m in self.methods(receiver) if m == "SETUP"], ["SETUP", "SETUP"])
                    self.assertTrue(self.sound_port_logged(sound == "late"))
                    # Each SETUP's answer was taken in its wait, unless the receiver sent it late.
                    for key, setup in ANSWERED_LATE.items():
                        late = key in rtsp.get("delays", {}) or key in rtsp.get("late", {})
                        self.assertEqual(self.run_.said(f"the {setup} was not answered within its wait"), late)
                    # A DESCRIBE allowed late: the video went on at the end of its wait.
                    if "DESCRIBE" in rtsp.get("late", {}):
                        allowed = [e for e in receiver.events("rtsp", "replied") if e["method"] == "DESCRIBE"]
                        self.assertTrue(not allowed or frames[0]["mono"] < allowed[0]["mono"])

    def test_refusals(self):
        for name, rtsp, requests in REFUSED_CASES:
            with self.subTest(name):
                self.new_home()
                with FakeReceiver(script(rtsp), self.rig.pair) as receiver, self.start():
                    self.connect(receiver, RECEIVER)
                    ready = self.settled_state_rows()
                    self.click(SHARE)
                    refusal = receiver.wait_event("rtsp", "replied", timeout=15)[0]
                    self.assertEqual(refusal["method"], "DESCRIBE")
                    try:
                        procs.wait_for(lambda: self.run_.said(STATUS_LINE.format(209)) or None, 10,
                                       what="status 209")
                        # The session's end closes the cast port's connection.
                        receiver.wait_event("rtsp", "closed", timeout=10)
                    except TimeoutError:
                        pass  # what came is printed, then found wanting
                    time.sleep(WRONG_CAST_SECONDS)
                    connections = receiver.events("video", "connected")
                    frames = receiver.events("video", "frame")
                    packets = receiver.events("audio", "packet")
                    methods = self.methods(receiver)
                    refused = self.run_.said(STATUS_LINE.format(209))
                    print(f"{name}: status 209 {'reported' if refused else 'not reported'}; cast requests "
                          f"{[m for m in methods if m != 'OPTIONS']} ({methods.count('OPTIONS')} OPTIONS); stream "
                          f"connections {len(connections)}, pictures {len(frames)}, sound packets {len(packets)}",
                          flush=True)
                    self.assertTrue(refused)
                    self.assertEqual(connections, [])
                    self.assertEqual(frames, [])
                    self.assertEqual(packets, [])
                    # Nothing after the refusal, TEARDOWN included.
                    self.assertEqual(methods, requests)
                    self.wait_state_rows(ready, 15, what="the ready page after the refusal")
                    self.assertFalse(self.run_.said("the mirror success"))

    def test_a_late_refusal_while_the_start_sets_up_the_sound(self):
        """The refusal is sent once the program is held in the sound step (a sound-server call
        of the audio sender's start held by the fake pactl, or the whole sound server
        stopped): it must act while the start is still held there."""
        for numbering, cseq in (("CSeq echoed", ["{n}"]), ("CSeq one more", ["{n+1}"])):
            for hung in (False, True):
                name = f"{numbering}, the sound server {'stopped' if hung else 'answering, a call held'}"
                with self.subTest(name):
                    self.new_home()
                    rtsp = {"describe": "deny", "cued": {"DESCRIBE": "refuse"}, "reply_cseq": cseq}
                    with FakeTools(["pactl"], [PASS_PACTL]) as fakes, \
                            FakeReceiver(script(rtsp), self.rig.pair) as receiver, \
                            self.start(extra=tool_env(fakes)):
                        self.refusal_in_the_sound_step(name, receiver, fakes, hung)

    def refusal_in_the_sound_step(self, name, receiver, fakes, hung):
        self.connect(receiver, RECEIVER)
        ready = self.settled_state_rows()
        fakes.set_responses([dict(SINK_LISTING, passthrough=True, until="go"), PASS_PACTL])
        listings = len([c for c in fakes.calls("pactl") if c[1:4] == SINK_LISTING["args"]])
        if hung:
            os.kill(self.pulse.proc.pid, signal.SIGSTOP)
        try:
            shared = time.monotonic()
            self.click(SHARE)
            # The worker has taken the sound's port and is in the audio sender's start, in a
            # call to the sound server that does not come back.
            procs.wait_for(lambda: self.sound_port_logged(False) or None, 15, what="the sound's port taken")
            procs.wait_for(lambda: len([c for c in fakes.calls("pactl") if c[1:4] == SINK_LISTING["args"]]) > listings
                           or None, 15, what="the sound step's call to the sound server")
            held = procs.wait_for(lambda: held_listings(self.run_.pid) or None, 15, what="the held call's process")
            receiver.cue("refuse")
            procs.wait_for(lambda: [e for e in receiver.events("rtsp", "replied") if e["method"] == "DESCRIBE"] or None,
                           15, what="the refusal")
            try:
                procs.wait_for(lambda: self.run_.said(STATUS_LINE.format(209)) or None, 10, what="status 209")
            except TimeoutError:
                pass  # what came is printed, then found wanting
            # The call is still held: the program has not given it up at its limit, and the start
            # has not gone on.
            refused_while_held = self.run_.said(STATUS_LINE.format(209)) and any(procs.pid_alive(p) for p in held)
        finally:
            fakes.release("go")
            if hung:
                os.kill(self.pulse.proc.pid, signal.SIGCONT)
        self.check_nothing_after_the_refusal(name, receiver, shared)
        print(f"{name}: status 209 {'while the start was held' if refused_while_held else 'not while held'}", flush=True)
        self.assertTrue(refused_while_held)
        self.wait_state_rows(ready, 15, what="the ready page after the refusal")

    def test_a_refusal_wherever_it_comes(self):
        """A receiver that echoes the CSeq answers out of order: the audio SETUP at once, the
        video SETUP 4 s after it was sent, DESCRIBE's "deny" 8 s after DESCRIBE, with the key
        "allow_deny_key": "allow" in another reply before it (the video SETUP's, or the first
        OPTIONS'), or numbering one more than the request's: the refusal acts as it comes."""
        for name, rtsp in REFUSED_WHEREVER_CASES:
            with self.subTest(name):
                self.new_home()
                with FakeReceiver(script(rtsp), self.rig.pair) as receiver, self.start():
                    self.connect(receiver, RECEIVER)
                    ready = self.settled_state_rows()
                    shared = time.monotonic()
                    self.click(SHARE)
                    procs.wait_for(lambda: [e for e in receiver.events("rtsp", "replied")
                                            if e["method"] == "DESCRIBE"] or None, 30, what="the refusal")
                    try:
                        procs.wait_for(lambda: self.run_.said(STATUS_LINE.format(209)) or None, 10,
                                       what="status 209")
                    except TimeoutError:
                        pass  # what came is printed, then found wanting
                    self.check_nothing_after_the_refusal(name, receiver, shared)
                    self.assertTrue(self.run_.said(STATUS_LINE.format(209)))
                    self.wait_state_rows(ready, 15, what="the ready page after the refusal")

    def check_nothing_after_the_refusal(self, name, receiver, shared):
        """Nothing made or connected more than REFUSAL_ACTS_S after the refusal left the
        receiver, and nothing sent after it (TEARDOWN included)."""
        try:
            receiver.wait_event("rtsp", "closed", timeout=20)
        except TimeoutError:
            pass  # what came is printed, then found wanting
        time.sleep(WRONG_CAST_SECONDS)
        refused_at = [e for e in receiver.events("rtsp", "replied") if e["method"] == "DESCRIBE"][0]["mono"]
        bound = refused_at + REFUSAL_ACTS_S
        frames = receiver.events("video", "frame")
        packets = receiver.events("audio", "packet")
        connections = receiver.events("video", "connected") + receiver.events("reverse_control", "connected")
        late_frames = [f for f in frames if made_at(f) > bound]
        late_packets = [p for p in packets if monotonic_of(p["t"]) > bound]
        late_connections = [c for c in connections if monotonic_of(c["t"]) > bound]
        requests = receiver.events("rtsp", "request")
        print(f"{name}: refused {refused_at - shared:.1f} s after Share; made or connected more than "
              f"{REFUSAL_ACTS_S} s after it: {len(late_frames)} of {len(frames)} pictures, {len(late_packets)} of "
              f"{len(packets)} sound packets, {len(late_connections)} of {len(connections)} connections "
              f"({', '.join(sorted(c['service'] for c in late_connections)) or 'none'}); status 209 "
              f"{'reported' if self.run_.said(STATUS_LINE.format(209)) else 'not reported'}; "
              f"cast requests {[r['method'] for r in requests]}", flush=True)
        self.assertEqual(late_frames, [])
        self.assertEqual(late_packets, [])
        self.assertEqual(late_connections, [])
        self.assertTrue(all(r["mono"] <= refused_at for r in requests), [r["method"] for r in requests])

    def test_heartbeats_answered_late(self):
        """Every OPTIONS answered 1.5 s late, after the heartbeat's 1 s wait: the late answers
        keep the cast, which goes on until the user's Stop."""
        with FakeReceiver(script({"delays": {"OPTIONS": 1.5}}), self.rig.pair) as receiver, self.start():
            self.connect(receiver, RECEIVER)
            shared = time.monotonic()
            self.click(SHARE)
            receiver.wait_event("video", "frame", count=10, timeout=30)
            time.sleep(max(0.0, shared + STOP_AT_S - time.monotonic()))
            stopped = time.monotonic()
            self.click(STOP)
            try:
                procs.wait_for(lambda: "TEARDOWN" in self.methods(receiver) or None, 10, what="the TEARDOWN")
            except TimeoutError:
                pass  # what came is printed, then found wanting
            frames = receiver.events("video", "frame")
            failed = self.run_.said(STATUS_LINE.format(302))
            last = frames[-1]["mono"] - shared
            methods = self.methods(receiver)
            print(f"heartbeats answered 1.5 s late: {'302' if failed else 'no 302'}; last picture {last:.1f} s "
                  f"after Share (Stop at {stopped - shared:.1f} s); {len(frames)} pictures; "
                  f"{methods.count('OPTIONS')} OPTIONS; TEARDOWN {'sent' if 'TEARDOWN' in methods else 'not sent'}",
                  flush=True)
            self.assertFalse(failed)
            # Pictures up to the Stop (a cast the heartbeat ended would have none after 9 s; a
            # busy machine may leave a gap of a second or two between pictures).
            self.assertGreater(frames[-1]["mono"], stopped - 3.0)
            self.assertEqual(methods[-1], "TEARDOWN")


if __name__ == "__main__":
    unittest.main(verbosity=2)
