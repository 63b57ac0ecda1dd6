"""The whole program connected to a receiver whose invitations come while a cast starts, and
whose casts start slowly (SETUP answered 2.5 s late), driven and watched as a user would:
- invitations at 0, 0.4 and 2.5 s (and at 0, 0.4 and 4.0 s): each is answered, none waits
  for the cast that the one before started, and the PC ends sharing, as when each came alone;
  the stop that the second answer asks for while the cast starts acts at once (TEARDOWN), and
  the third one's start waits for that end;
- an invitation, another 0.3 s later and a "disconnectClient" 0.3 s after that: the
  disconnect acts once the second invitation's spacing is over, while the cast still starts;
- the same with a "stopCast" in place of the disconnect: the cast ends once, and the stop
  that the second answer asked for before it does not start it again;
- a receiver that goes silent (no heartbeat replies) as it invites again during a cast start
  is declared lost after its eleven unanswered heartbeats, as any silent receiver;
- an invitation that ends the cast (0.3 s after the one that started it, acting while that
  cast starts, or 4 s after): the PC ends not sharing, the window shows the ready page, and
  Share casts again;
- Share, then Stop while the receiver still holds the video SETUP's answer: no picture ever
  reaches the receiver, and the ready page is back.
Figures are printed (ctest -V)."""
import contextlib
import os
import re
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from tvcprogram import SHARE, STOP, ProgramTestCase  # noqa: E402
from rig import procs  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402

RECEIVER = "198.18.0.2"
AUDIO_PORT = 51100
# The receiver answers each SETUP this late (the session waits 2 s for a reply): a cast then
# takes about 4 s to start.
SETUP_DELAY = 2.5
# The control channel answers invitations at most once a second.
SPACING = 1.0


def script(pushes, setup_delay=SETUP_DELAY, **control):
    """A receiver that lets this PC cast with sound, answering each SETUP setup_delay late, and
    pushes these lines on its control channel."""
    return {
        "command_port": {"name": "Room-1", "feature": "100000"},
        "control": dict({"heartbeat": "on", "pushes": [
            {"at": 0.3, "lines": [{"castMode": 1, "castState": 1, "multiScreen": 1, "mirrorMode": 1}]}] + pushes},
            **control),
        "rtsp": {"audio_data_port": AUDIO_PORT, "audio_control_port": AUDIO_PORT + 1,
                 "delays": {"SETUP": setup_delay}},
        "video": {}, "audio": {"port": AUDIO_PORT}, "reverse_control": {}, "mirror_state": {},
    }


def cast_port_settled(test, receiver, quiet=5.0):
    """Waits until no cast has started or ended at the cast port for quiet seconds (the
    OPTIONS heartbeat of a running cast goes on); the requests but OPTIONS then."""
    last, since = None, time.monotonic()
    deadline = since + procs.patient(60)
    while time.monotonic() < deadline:
        now = [r["method"] for r in receiver.events("rtsp", "request") if r["method"] != "OPTIONS"]
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return last
        time.sleep(0.1)
    test.fail("the cast port did not come to rest")


def timed_lines(cue, lines):
    """Pushes of one line each, the first on the cue, each the given seconds after the one before."""
    return [dict({"at": 1.0, "lines": [line]}, **({"cue": cue} if i == 0 else {}), delay=delay)
            for i, (delay, line) in enumerate(lines)]


class CastStepsTest(ProgramTestCase):

    def methods(self, receiver):
        return [r["method"] for r in receiver.events("rtsp", "request")]

    def sent(self, receiver, key):
        """The times the receiver sent lines holding key."""
        return [e["t"] for e in receiver.events("control", "sent") if key.encode() in bytes.fromhex(e["data_hex"])]

    def answers(self, receiver):
        return [e["t"] for e in receiver.events("control", "line") if re.search(r'"replyCastInvite":\s*1\b', e["text"])]

    def sharing(self, receiver, seconds=2.0):
        """Whether pictures keep coming to the receiver."""
        before = len(receiver.events("video", "frame"))
        time.sleep(seconds)
        return len(receiver.events("video", "frame")) > before

    def settled(self, receiver, quiet=5.0):
        cast_port_settled(self, receiver, quiet)

    def test_invitations_while_a_cast_starts(self):
        for carol in (2.5, 4.0):
            pushes = timed_lines("invite", [(0, {"inviteCast": "Alice"}), (0.4, {"inviteCast": "Bob"}),
                                            (carol - 0.4, {"inviteCast": "Carol"})])
            with self.subTest(carol=carol), FakeReceiver(script(pushes), self.rig.pair) as receiver, \
                    self.start_afresh():
                self.connect(receiver, RECEIVER)
                receiver.cue("invite")
                procs.wait_for(lambda: len(self.sent(receiver, "Carol")) == 1 or None, 15, what="the invitations")
                alice = self.sent(receiver, "Alice")[0]
                try:
                    procs.wait_for(lambda: len(self.answers(receiver)) >= 3 or None, 15, what="three answers")
                except TimeoutError:
                    pass  # what came is printed, then found wanting
                self.settled(receiver)
                answers = [round(t - alice, 2) for t in self.answers(receiver)]
                methods = self.methods(receiver)
                sharing = self.sharing(receiver)
                print(f"Carol at {carol} s: answers at {answers} s; cast requests "
                      f"{[m for m in methods if m != 'OPTIONS']}; sharing at the end: {sharing}", flush=True)
                self.assertEqual(len(answers), 3, answers)
                # Bob's waits for the spacing of Alice's only, not for her cast.
                self.assertGreaterEqual(answers[1], SPACING - 0.05, answers)
                self.assertLess(answers[1], carol, answers)
                # Start, stop, start: sharing, as when each invitation came alone.
                self.assertTrue(sharing, methods)
                # Bob's stop did not wait for Alice's start; Carol's cast came after its end.
                self.assertEqual(methods.count("DESCRIBE"), 2, methods)
                self.assertEqual(methods.count("TEARDOWN"), 1, methods)
                self.assertLess(methods.index("TEARDOWN"), len(methods) - methods[::-1].index("DESCRIBE") - 1, methods)

    @contextlib.contextmanager
    def alice_bob_then(self, last=None, **control):
        """A connected program, to which the receiver sends Alice's invitation, Bob's 0.3 s
        later and then last (a line) 0.3 s after that."""
        lines = [(0, {"inviteCast": "Alice"}), (0.3, {"inviteCast": "Bob"})] + ([(0.3, last)] if last else [])
        with FakeReceiver(script(timed_lines("invite", lines), **control), self.rig.pair) as receiver, \
                self.start():
            self.connect(receiver, RECEIVER)
            receiver.cue("invite")
            yield receiver

    def test_disconnect_behind_an_invitation(self):
        with self.alice_bob_then({"disconnectClient": 1}) as receiver:
            closed = receiver.wait_event("control", "closed", timeout=30)[0]
            asked = self.sent(receiver, "disconnectClient")[0]
            setups = [r["t"] for r in receiver.events("rtsp", "request") if r["method"] == "SETUP"
                      and r["t"] < closed["t"]]
            answers = self.answers(receiver)
            late = closed["t"] - asked
            print(f"disconnect acted {late:.2f} s after it was sent; answers {len(answers)}; "
                  f"SETUP requests before the close: {len(setups)}", flush=True)
            self.assertEqual(closed["by"], "client")
            self.assertEqual(len(answers), 2, answers)
            # It waited for Bob's answer (inside the spacing), not for Alice's cast: that one
            # was still waiting for its first SETUP's answer and had not sent the second.
            self.assertLess(late, SPACING + 0.5)
            self.assertLessEqual(len(setups), 1, setups)
            # Bob's answer stopped Alice's cast and the disconnect came after: no cast follows to
            # the receiver that has just disconnected this PC.
            self.settled(receiver)
            self.assertEqual(self.methods(receiver).count("DESCRIBE"), 1, self.methods(receiver))

    def test_stop_behind_an_invitation(self):
        # Alice's cast starts; Bob's answer stops it while it starts; the receiver's stop comes
        # after: the cast ends once, and nothing starts it again.
        with self.alice_bob_then({"stopCast": 1}) as receiver:
            procs.wait_for(lambda: "TEARDOWN" in self.methods(receiver) or None, 30, what="the cast's end")
            self.settled(receiver)
            methods = [m for m in self.methods(receiver) if m != "OPTIONS"]
            sharing = self.sharing(receiver)
            print(f"cast requests {methods}; answers {len(self.answers(receiver))}; sharing at the end: {sharing}",
                  flush=True)
            self.assertEqual(len(self.answers(receiver)), 2)
            self.assertEqual(methods.count("DESCRIBE"), 1, methods)
            self.assertFalse(sharing, methods)

    def test_an_invitation_that_ends_the_cast(self):
        for bob in (0.3, 4.0):
            pushes = timed_lines("invite", [(0, {"inviteCast": "Alice"}), (bob, {"inviteCast": "Bob"})])
            with self.subTest(bob=bob), FakeReceiver(script(pushes), self.rig.pair) as receiver, \
                    self.start_afresh():
                self.connect(receiver, RECEIVER)
                ready = self.settled_state_rows()
                receiver.cue("invite")
                procs.wait_for(lambda: len(self.answers(receiver)) >= 2 or None, 15, what="two answers")
                self.settled(receiver)
                methods = [m for m in self.methods(receiver) if m != "OPTIONS"]
                sharing = self.sharing(receiver)
                shown = self.state_rows().data == ready.data
                print(f"Bob {bob} s after Alice: cast requests {methods}; sharing at the end: {sharing}; "
                      f"ready page on screen: {shown}", flush=True)
                self.assertFalse(sharing, methods)
                self.assertEqual(methods.count("DESCRIBE"), 1, methods)
                self.assertEqual(methods[-1], "TEARDOWN", methods)
                self.wait_state_rows(ready, 10, what="the ready page after the cast ended")
                connections = len(receiver.events("video", "connected"))
                self.click(SHARE)
                procs.wait_for(lambda: len(receiver.events("video", "connected")) > connections or None, 30,
                               what="the cast that Share starts")

    def test_stop_while_a_cast_starts_slowly(self):
        with FakeReceiver(script([]), self.rig.pair) as receiver, self.start():
            self.connect(receiver, RECEIVER)
            ready = self.settled_state_rows()
            shared = time.monotonic()
            self.click(SHARE)
            procs.wait_for(lambda: "SETUP" in self.methods(receiver) or None, 15, what="the video SETUP")
            stopped = time.monotonic()
            self.click(STOP)
            procs.wait_for(lambda: "TEARDOWN" in self.methods(receiver) or None, 15, what="the TEARDOWN")
            teardown = receiver.events("rtsp", "request")[-1]["mono"]
            self.settled(receiver)
            methods = [m for m in self.methods(receiver) if m != "OPTIONS"]
            frames = [f for f in receiver.events("video", "frame") if f["mono"] > stopped]
            print(f"Stop {stopped - shared:.2f} s after Share; TEARDOWN {teardown - stopped:.2f} s after the Stop; "
                  f"cast requests {methods}; stream connections {len(receiver.events('video', 'connected'))}, "
                  f"pictures at the receiver after the Stop {len(frames)}", flush=True)
            self.assertEqual(methods, ["DESCRIBE", "SETUP", "TEARDOWN"])
            self.assertEqual(receiver.events("video", "connected"), [])
            self.wait_state_rows(ready, 10, what="the ready page after the Stop")

    def test_silent_while_a_cast_starts(self):
        with self.alice_bob_then(heartbeat_stop_cue="invite") as receiver:
            closed = receiver.wait_event("control", "closed", timeout=60)[0]
            silent = receiver.events("control", "heartbeat_unanswered")[0]
            lost = closed["t"] - silent["t"]
            print(f"lost {lost:.1f} s after the first unanswered heartbeat", flush=True)
            self.assertEqual(closed["by"], "client")
            # Eleven heartbeats a second apart, the first of them unanswered.
            self.assertGreater(lost, 9.5)
            self.assertLess(lost, 13.5)


if __name__ == "__main__":
    unittest.main(verbosity=2)
