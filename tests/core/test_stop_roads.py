"""A stop is a stop on every road: nothing of this PC reaches a room that said stop, or that the
window has lost. The whole program, driven and watched as a user would, against a receiver
that drops the cast's video connection (the window then waits a second for the room's
"STOP_MIRROR", and restarts the cast a second apart while its countdown shows):
- the room's "stopCast" 0.3 s after the drop, in that second's wait: no second stream, no
  countdown, the ready page, and the wait itself over (it logs nothing after the stop);
- "stopCast" or "disconnectClient" while the countdown restarts casts that the receiver
  refuses: no restart after it, the countdown gone, the ready page (the disconnect: the
  control channel closed);
- "stopCast" or an invitation while a restarted session starts (its SETUP answered late):
  that session ends without a picture, nothing restarts, the countdown gone, the ready page;
- an invitation while the restarted cast still waits for the failed one's end (which hangs in
  the sound server, the rig's PulseAudio stopped with SIGSTOP): the waiting cast never starts,
  not even once the sound server answers and the failed one has ended: one cast request, one
  stream connection, no picture after the answer, the countdown gone, the ready page;
- the receiver lost during a reconnect (its process killed while it refuses the restarts) and
  back 6 s later: the window gives the control channel up during the reconnect, which ends
  with it (the main page), and the receiver that comes back gets nothing: no cast request, no
  picture, no sound, no reverse control;
- the user's Stop of a cast that a reconnect restarted ends it with TEARDOWN, as any other;
- an invitation, or an approval of the user's cast request (a room that asks first), that
  ends a cast whose start hangs in the sound server (the rig's PulseAudio stopped with
  SIGSTOP, the pictures already streaming) acts at once: no picture made 200 ms after it
  acted reaches the receiver, and the ready page comes back; with a third approval the PC
  casts again once the stopped session has ended (the sound server back), with a fourth it
  does not.
Pictures carry the time the program made them (its monotonic clock); the receiver's records
carry its wall clock, turned into the same monotonic time here. Figures are printed (ctest -V)."""
import contextlib
import os
import signal
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from tvcprogram import STOP, ProgramTestCase  # noqa: E402
from test_cast_steps import RECEIVER, cast_port_settled, script, timed_lines  # noqa: E402
from rig import procs  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402
from rig.xwatch import WindowWatcher  # noqa: E402

SHARE = (252, 447)
# The pictures of a cast before the receiver drops its video connection (two seconds' worth).
FRAMES_BEFORE_THE_DROP = 40
# How long a test watches for what must not come (a restart is a second after the last).
QUIET_S = 4.0
# The log line of the window's wait for "STOP_MIRROR" after a dropped stream when it finds the
# reconnect over (the room's "STOP_MIRROR", or a stop that came during the wait).
WAIT_ENDED_LINE = "is disconnected by user cutoff"


def made_at(frame):
    """When the program made the picture, on its monotonic clock (seconds)."""
    return frame["seconds"] + frame["fraction"] / 2 ** 32


def monotonic_of(wall):
    """A receiver record's wall-clock time on the monotonic clock."""
    return wall - (time.time() - time.monotonic())


def dropping_receiver(pushes=(), rtsp=None, cue_on_close=None):
    """A receiver that lets this PC cast with sound and drops the first video connection after
    FRAMES_BEFORE_THE_DROP pictures (giving the cue cue_on_close as it does); later
    connections stay open. SETUP is answered at once unless rtsp says otherwise."""
    receiver = script(list(pushes), setup_delay=0)
    receiver["video"] = {"close_after_frames": [FRAMES_BEFORE_THE_DROP], "cue_on_close": cue_on_close}
    receiver["rtsp"].update(rtsp or {})
    return receiver


class StopRoadsTest(ProgramTestCase):

    def methods(self, receiver):
        return [r["method"] for r in receiver.events("rtsp", "request")]

    def describes(self, receiver):
        return [r for r in receiver.events("rtsp", "request") if r["method"] == "DESCRIBE"]

    def answer_times(self, receiver):
        """When this PC's answers to invitations reached the receiver (monotonic)."""
        return [monotonic_of(e["t"]) for e in receiver.events("control", "line") if '"replyCastInvite"' in e["text"]]

    def sent_times(self, receiver, key):
        """When the receiver sent each of its lines holding key (monotonic)."""
        return [monotonic_of(e["t"]) for e in receiver.events("control", "sent")
                if key.encode() in bytes.fromhex(e["data_hex"])]

    def sent_at(self, receiver, key):
        """When the receiver sent its first line holding key (monotonic)."""
        sent = self.sent_times(receiver, key)
        return sent[0] if sent else None

    def settled(self, receiver):
        """Until no cast request but OPTIONS has come for a while; those requests."""
        return cast_port_settled(self, receiver, QUIET_S)

    def countdown_gone(self):
        """Until the program shows no window but the main one (the countdown hides)."""
        procs.wait_for(lambda: not [w for w in self.run_.windows() if w[0] != self.wid] or None, 10,
                       what="the countdown to hide")

    @contextlib.contextmanager
    def connected(self, receiver_script):
        """A started program connected to a receiver of that script, with a window watcher;
        yields (receiver, watcher, the ready page's state rows, the main page's)."""
        with FakeReceiver(receiver_script, self.rig.pair) as receiver, \
                WindowWatcher(self.rig.display) as watcher, self.start_afresh():
            entry = self.settled_state_rows()
            self.connect(receiver, RECEIVER)
            ready = self.settled_state_rows()
            yield receiver, watcher, ready, entry

    def test_the_rooms_stop_during_a_reconnect(self):
        refused = {"describe_later": "deny"}
        slow_setup = {"delays": {"SETUP": 2.5}}
        # (the room's line, when: None right after the drop, or the cast request it follows,
        #  the receiver's cast port, the page after it: "ready" or "main")
        cases = {
            # In the second the window waits for the room's "STOP_MIRROR" after the drop.
            "stopCast in the wait": ({"stopCast": 1}, None, {}, "ready"),
            # Each restart refused: the countdown counts; the stop comes at its third request.
            "stopCast in the countdown": ({"stopCast": 1}, 3, refused, "ready"),
            "disconnectClient in the countdown": ({"disconnectClient": 1}, 3, refused, "main"),
            # The restarted session waits 2.5 s for its SETUP's answer; the stop comes meanwhile.
            "stopCast in a restarted start": ({"stopCast": 1}, 2, slow_setup, "ready"),
            # An invitation while a cast exists ends it.
            "an invitation in a restarted start": ({"inviteCast": "Alice"}, 2, slow_setup, "ready"),
        }
        for name, (line, after, rtsp, page) in cases.items():
            key = next(iter(line))
            push = {"at": 1.0, "cue": "stop", "delay": 0.3 if after is None else 0, "lines": [line]}
            receiver_script = dropping_receiver([push], rtsp=rtsp, cue_on_close="stop" if after is None else None)
            with self.subTest(name), self.connected(receiver_script) as (receiver, watcher, ready, entry):
                shared = time.time()
                self.click(SHARE)
                receiver.wait_event("video", "closed", timeout=30)
                if after is not None:
                    procs.wait_for(lambda: len(self.describes(receiver)) >= after or None, 15,
                                   what=f"cast request {after}")
                    receiver.cue("stop")
                stopped = procs.wait_for(lambda: self.sent_at(receiver, key), 15, what="the stop")
                describes_at_stop = len(self.describes(receiver))
                methods = self.settled(receiver)
                later = [d for d in self.describes(receiver) if d["mono"] > stopped]
                frames = [f for f in receiver.events("video", "frame") if made_at(f) > stopped + 0.2]
                countdown = watcher.shown(pid=self.run_.pid, since=shared, exclude=[self.wid])
                # The wait for the room's "STOP_MIRROR" looks every 20 ms and logs when it finds
                # the reconnect ended: one left running after the stop logs it at every look.
                looks = self.run_.log().count(WAIT_ENDED_LINE)
                print(f"{name}: cast requests {methods}; requests after the stop {len(later)}; stream "
                      f"connections {len(receiver.events('video', 'connected'))}; pictures made 0.2 s after "
                      f"the stop {len(frames)}; countdown shown {bool(countdown)}; the wait's lines after "
                      f"the stop {looks}", flush=True)
                self.assertEqual(frames, [])
                self.assertEqual(looks, 0)
                if after is None:
                    self.assertEqual(methods.count("DESCRIBE"), 1, methods)
                    self.assertEqual(countdown, [])
                else:
                    # One restart may have been on its way as the stop was sent; none after it.
                    self.assertLessEqual(len(self.describes(receiver)) - describes_at_stop, 1, methods)
                    self.assertLessEqual(len(later), 1, methods)
                    self.countdown_gone()
                    time.sleep(1)
                    self.assertEqual(watcher.shown(pid=self.run_.pid, since=time.time() - 1, exclude=[self.wid]), [])
                self.assertEqual(len(receiver.events("video", "connected")), 1)
                self.wait_state_rows(ready if page == "ready" else entry, 10, what=f"the {page} page after the stop")

    def test_an_invitation_ends_a_restart_waiting_for_the_last_casts_end(self):
        # The sound server hangs (SIGSTOP) once the cast has sound; the receiver then drops the
        # video connection: the failed session's end hangs in the sound server, and the
        # restart a second later waits for it. The invitation comes meanwhile.
        push = {"at": 1.0, "cue": "invite", "lines": [{"inviteCast": "Alice"}]}
        receiver_script = dropping_receiver([push])
        receiver_script["video"]["close_after_frames"] = [FRAMES_BEFORE_THE_DROP * 3]
        with self.connected(receiver_script) as (receiver, watcher, ready, _):
            shared = time.time()
            self.click(SHARE)
            receiver.wait_event("audio", "packet", timeout=30)
            os.kill(self.pulse.proc.pid, signal.SIGSTOP)
            try:
                receiver.wait_event("video", "closed", timeout=30)
                procs.wait_for(lambda: self.run_.said("isReconnect is true") or None, 15, what="the restart")
                receiver.cue("invite")
                answered = procs.wait_for(lambda: (self.answer_times(receiver) or [None])[0], 15, what="the answer")
                time.sleep(2)
                hung = not self.run_.said("cast session ended")
            finally:
                os.kill(self.pulse.proc.pid, signal.SIGCONT)
            methods = self.settled(receiver)
            frames = [f for f in receiver.events("video", "frame") if made_at(f) > answered + 0.2]
            print(f"cast requests {methods}; the failed session still ending 2 s after the answer: {hung}; "
                  f"stream connections {len(receiver.events('video', 'connected'))}; pictures made 0.2 s after the "
                  f"answer {len(frames)}", flush=True)
            self.assertTrue(hung)
            self.assertEqual(methods, ["DESCRIBE", "SETUP", "SETUP"])
            self.assertEqual(len(receiver.events("video", "connected")), 1)
            self.assertEqual(frames, [])
            self.countdown_gone()
            self.assertTrue(watcher.shown(pid=self.run_.pid, since=shared, exclude=[self.wid]))
            self.wait_state_rows(ready, 10, what="the ready page after the invitation")

    def test_a_receiver_lost_during_a_reconnect_gets_nothing_when_it_comes_back(self):
        with self.start_afresh():
            entry = self.settled_state_rows()
            # Restarts refused while the receiver lives: the reconnect goes on whenever the
            # test gets to the next step.
            receiver = FakeReceiver(dropping_receiver(rtsp={"describe_later": "deny"}), self.rig.pair).start()
            try:
                self.connect(receiver, RECEIVER)
                self.click(SHARE)
                receiver.wait_event("video", "closed", timeout=30)
                procs.wait_for(lambda: len(self.describes(receiver)) >= 2 or None, 15, what="a refused restart")
                receiver.proc.kill()
                lost = time.monotonic()
            finally:
                receiver.cleanup()
            # The window gives the control channel up after its heartbeat's tolerance; the
            # restarts go on meanwhile, their connections refused. The receiver comes back
            # once that has happened, and not before 6 s.
            procs.wait_for(lambda: self.run_.said("case CAST_CONNECT_FAIL") or None, 15,
                           what="the control channel given up")
            given_up = time.monotonic() - lost
            time.sleep(max(0.0, 6.0 - (time.monotonic() - lost)))
            with FakeReceiver(dropping_receiver(), self.rig.pair) as back:
                returned = time.monotonic() - lost
                time.sleep(QUIET_S * 2)
                got = {f"{service} {event}": len(back.events(service, event)) for service, event in
                       (("rtsp", "request"), ("video", "connected"), ("audio", "packet"),
                        ("reverse_control", "connected"), ("control", "connect"))}
            print(f"control channel given up {given_up:.1f} s after the receiver went; back {returned:.1f} s "
                  f"after it, it got {got}", flush=True)
            self.assertEqual(set(got.values()), {0}, got)
            self.wait_state_rows(entry, 10, what="the main page")
            self.assertEqual([w for w in self.run_.windows() if w[0] != self.wid], [])

    def test_the_users_stop_of_a_restarted_cast(self):
        with self.connected(dropping_receiver()) as (receiver, watcher, ready, _):
            self.click(SHARE)
            receiver.wait_event("video", "closed", timeout=30)
            procs.wait_for(lambda: len(receiver.events("video", "connected")) >= 2 or None, 30,
                           what="the restarted cast")
            receiver.wait_event("video", "frame", count=FRAMES_BEFORE_THE_DROP + 10, timeout=30)
            self.countdown_gone()
            self.click(STOP)
            procs.wait_for(lambda: "TEARDOWN" in self.methods(receiver) or None, 15, what="the TEARDOWN")
            methods = [m for m in self.settled(receiver) if m != "OPTIONS"]
            reconnect = [dict((k.lower(), v) for k, v in d["headers"]).get("reconnect") for d in self.describes(receiver)]
            print(f"cast requests {methods}; Reconnect headers {reconnect}", flush=True)
            self.assertEqual(reconnect, ["0", "1"])
            self.assertEqual(methods[-1], "TEARDOWN", methods)
            self.wait_state_rows(ready, 10, what="the ready page after the Stop")

    def test_the_rooms_toggles_that_end_a_start_hanging_in_the_sound_server(self):
        approval = {"replyCastRequest": 1}
        cases = {
            # (the room's toggle, how many of them: the first starts the cast, the second ends
            #  it while its start hangs, a third starts one again, a fourth takes that back)
            "two invitations": ({"inviteCast": "Alice"}, 2),
            "two approvals": (approval, 2),
            "three approvals": (approval, 3),
            "four approvals": (approval, 4),
        }
        for name, (toggle, toggles) in cases.items():
            invited = "inviteCast" in toggle
            # The first invitation comes on a cue; the first approval answers Share's request
            # at once (the room asks first: cast mode 2). The others come 0.3 s apart.
            pushes = timed_lines("first", [(0, toggle)]) if invited else []
            pushes += timed_lines("again", [(0.3 if i else 0, toggle) for i in range(toggles - 1)])
            control = {} if invited else {"replies": [{"key": "requestCast", "lines": [toggle]}]}
            receiver_script = script(pushes, setup_delay=0, **control)
            if not invited:
                receiver_script["control"]["pushes"][0]["lines"][0]["castMode"] = 2
            # An invitation acts when it is answered, an approval when it comes.
            acted = self.answer_times if invited else lambda receiver: self.sent_times(receiver, "replyCastRequest")
            with self.subTest(name), self.connected(receiver_script) as (receiver, _, ready, _):
                os.kill(self.pulse.proc.pid, signal.SIGSTOP)
                try:
                    if invited:
                        receiver.cue("first")
                    else:
                        self.click(SHARE)
                    receiver.wait_event("video", "frame", count=20, timeout=30)
                    self.assertEqual(receiver.events("audio", "packet"), [])
                    receiver.cue("again")
                    second = procs.wait_for(lambda: (lambda t: t if len(t) >= toggles else None)(acted(receiver)), 15,
                                            what="the toggles")[1]
                    if toggles % 2 == 0:
                        self.wait_state_rows(ready, 10, what="the ready page after the toggles")
                    time.sleep(1)
                    late = [f for f in receiver.events("video", "frame") if made_at(f) > second + 0.2]
                    last = max(made_at(f) for f in receiver.events("video", "frame"))
                    still = "TEARDOWN" not in self.methods(receiver)
                finally:
                    os.kill(self.pulse.proc.pid, signal.SIGCONT)
                methods = [m for m in self.settled(receiver) if m != "OPTIONS"]
                pictures = len(receiver.events("video", "frame"))
                time.sleep(2)
                sharing = len(receiver.events("video", "frame")) > pictures
                print(f"{name}: last picture made {(last - second) * 1000:.0f} ms after the second acted; pictures "
                      f"made 0.2 s after it while the sound server hung: {len(late)}; the start still hung then: "
                      f"{still}; cast requests once it answered {methods}; sharing at the end: {sharing}", flush=True)
                self.assertEqual(len(late), 0)
                self.assertTrue(still)
                # Once the sound server answers, the session that was stopped ends in order; a
                # third toggle's start waited for that end.
                self.assertEqual(methods.count("TEARDOWN"), 1, methods)
                self.assertEqual(methods.count("DESCRIBE"), 1 + toggles % 2, methods)
                self.assertEqual(sharing, toggles % 2 == 1, methods)
                if toggles % 2:
                    self.assertLess(methods.index("TEARDOWN"), methods.index("DESCRIBE", 1), methods)
                else:
                    self.assertEqual(receiver.events("audio", "packet"), [])
                    self.wait_state_rows(ready, 10, what="the ready page at the end")

if __name__ == "__main__":
    unittest.main(verbosity=2)
