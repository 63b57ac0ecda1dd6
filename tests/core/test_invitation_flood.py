"""The whole program connected to a receiver that floods it with invitations to cast, with
the default settings (accepted at once), driven and watched as a user would in the rig: the
name dialog open (a text field), then 8 s of "inviteCast" lines at full speed, and once at
ten a second. First an honest receiver's two invitations: each is answered once and acted on
at once (the cast starts, then ends). During the flood the window answers (X pings, typed
text shows in the field); invitations are answered at most about once a second and every
answer starts or ends one cast, so sharing goes on and off a bounded number of times (the
DESCRIBE and TEARDOWN requests at the receiver's cast port); the latest invitation is
answered after the flood and the cast's state is the one the answers lead to; the folding
is logged a few times; the program obeys SIGTERM at once. The receiver answers every heartbeat,
its replies among the flood's lines: the program keeps the connection, however late it reads
them. Figures are printed (ctest -V)."""
import os
import re
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import windowwatch  # noqa: E402
from tvcprogram import CASTS_ALLOCATOR, ProgramTestCase, xdotool  # noqa: E402
from rig import procs  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402

RECEIVER = "198.18.0.2"
SETTING_BUTTON = (36, 598)
NAME_DIALOG_SIZE = (300, 320)
# The name field's background.
FIELD_GREY = (236, 236, 236)
SECONDS = 8.0
# One answer a second at most (InvitationGate::kSpacingMs).
SPACING_S = 1.0


def receiver_script(flood):
    cue = lambda name, **push: dict({"at": 1.0, "cue": name}, **push)  # noqa: E731
    pushes = [{"at": 0.3, "lines": [{"castMode": 1, "castState": 1, "multiScreen": 1}]},
              cue("honest start", lines=[{"inviteCast": "Room 1"}]),
              cue("honest stop", lines=[{"inviteCast": "Room 1"}]),
              cue("flood", flood=flood)]
    return {"command_port": {"name": "Room-1", "feature": "100000"},
            "control": {"heartbeat": "on", "pushes": pushes},
            "rtsp": {"audio_data_port": 51100, "audio_control_port": 51101},
            "video": {}, "audio": {"port": 51100}, "reverse_control": {}, "mirror_state": {}}


class InvitationFloodTest(ProgramTestCase):

    def methods(self, receiver):
        return [r["method"] for r in receiver.events("rtsp", "request")]

    def answers(self, receiver):
        """The times of the "replyCastInvite": 1 lines the receiver got."""
        return [e["t"] for e in receiver.events("control", "line")
                if re.search(r'"replyCastInvite":\s*1\b', e["text"])]

    def open_name_field(self):
        """Opens the name dialog from the settings menu; the field's rectangle on screen."""
        self.click(SETTING_BUTTON)
        time.sleep(0.5)  # the menu pops up
        xdotool(self.env, "key", "--delay", "120", "Down", "Return")
        dialog = procs.wait_for(lambda: next((w for w in self.run_.windows() if w[2][2:] == NAME_DIALOG_SIZE),
                                             None), 10, what="the name dialog")
        xdotool(self.env, "key", "ctrl+a", "BackSpace")
        time.sleep(0.3)
        x, y, width, height = dialog[2]
        shot = windowwatch.grab_region(self.env, dialog[2])
        grey = [(i, j) for j in range(shot.height) for i in range(shot.width) if shot.pixel(i, j) == FIELD_GREY]
        self.assertTrue(grey, "no name field on the dialog")
        left, top = min(p[0] for p in grey), min(p[1] for p in grey)
        return (x + left, y + top, max(p[0] for p in grey) - left + 1, max(p[1] for p in grey) - top + 1)

    def watch_flood(self, receiver, field):
        """Pings the window and types into the field until the flood has ended: the ping
        times (None: lost) and the typing delays (None: not shown)."""
        pings, typed = [], []
        deadline = time.monotonic() + procs.patient(SECONDS + 10)
        while not receiver.events("control", "flood") and time.monotonic() < deadline:
            pings.append(windowwatch.ping(self.env, self.wid, timeout=procs.patient(1)))
            typed.append(windowwatch.typed_text_delay(self.rig.display, self.env, field, "WW", timeout=5,
                                                      least_pixels=100,
                                                      grab=lambda r: windowwatch.grab_region(self.env, r)))
            if len(typed) % 4 == 0:
                xdotool(self.env, "key", "ctrl+a", "BackSpace")  # the field holds 13 characters
            time.sleep(0.2)
        self.assertTrue(receiver.events("control", "flood"), "the flood did not end")
        return pings, typed

    def settled(self, receiver, quiet=3.0):
        """Waits until no answer, no DESCRIBE and no TEARDOWN has come for quiet seconds, and
        the casts have caught up with the answers: each answer starts or ends one cast, and on
        a loaded machine a cast may start seconds after its answer. Returns when the casts
        have not caught up long after the last change (the test's check then says so)."""
        last = None
        since = time.monotonic()
        deadline = since + procs.patient(15)
        while True:
            methods = self.methods(receiver)
            now = (len(self.answers(receiver)), methods.count("DESCRIBE"), methods.count("TEARDOWN"))
            if now != last:
                last, since = now, time.monotonic()
            answers, describes, teardowns = now
            quiet_for = time.monotonic() - since
            if quiet_for >= quiet and (describes - teardowns == answers % 2 or quiet_for >= procs.patient(15)):
                return
            if quiet_for < quiet and time.monotonic() >= deadline:
                self.fail(f"answers, DESCRIBE and TEARDOWN went on: {last}")
            time.sleep(0.1)

    def flood(self, label, every):
        self.new_home()
        flood = {"lines": [{"inviteCast": "Room {n}"}], "seconds": SECONDS}
        if every:
            flood["every"] = every
        # The case ends its program, however it ends, before its receiver goes.
        with FakeReceiver(receiver_script(flood), self.rig.pair) as receiver, self.start(extra=CASTS_ALLOCATOR) as run:
            self.connect(receiver, RECEIVER)

            # An honest receiver: each invitation answered once and acted on at once.
            receiver.cue("honest start")
            receiver.wait_event("video", "frame", count=10, timeout=30)
            # What a cast and what no cast take, to compare the end of the flood with.
            baseline = {True: (windowwatch.rss_kb(run.pid), procs.thread_count(run.pid))}
            receiver.cue("honest stop")
            procs.wait_for(lambda: "TEARDOWN" in self.methods(receiver) or None, 15, what="the cast's end")
            self.settled(receiver, quiet=1.0)
            self.assertEqual(len(self.answers(receiver)), 2)
            self.assertEqual(self.methods(receiver).count("DESCRIBE"), 1)

            field = self.open_name_field()
            baseline[False] = (windowwatch.rss_kb(run.pid), procs.thread_count(run.pid))
            flood_began_at = time.time()
            receiver.cue("flood")
            flood_began = time.monotonic()
            pings, typed = self.watch_flood(receiver, field)
            ended = receiver.events("control", "flood")[0]
            self.settled(receiver)
            left = ended["t"] + 5 - time.time()
            if left > 0:
                time.sleep(left)
            busy = windowwatch.busy_fraction(run.pid, 5.0)
            answers = self.answers(receiver)[2:]
            methods = self.methods(receiver)
            describes, teardowns = methods.count("DESCRIBE") - 1, methods.count("TEARDOWN") - 1
            rss, threads = baseline[describes > teardowns]
            grown_mb = (windowwatch.rss_kb(run.pid) - rss) / 1024
            threads_after = procs.thread_count(run.pid)
            # Closed by the program before it is told to end: it gave the receiver up.
            dropped = receiver.events("control", "closed")
            sigterm, status = windowwatch.seconds_to_exit(run, timeout=2)
            answered = [p for p in pings if p is not None]
            shown = [t for t in typed if t is not None]
            folded = len(re.findall("Invitations come faster than they are answered", run.log()))
            folding_seconds = time.monotonic() - flood_began
            print(f"{label}: {ended['lines']} invitations in {ended['seconds']} s; answered {len(answers)}; "
                  f"casts started {describes}, ended {teardowns}; pings {len(answered)}/{len(pings)} "
                  f"answered, slowest {max(answered, default=0):.3f} s; typed text shown {len(shown)}/"
                  f"{len(typed)}, slowest {max(shown, default=0):.3f} s; GUI thread 5-10 s after: "
                  f"{busy:.1%}; resident memory {grown_mb:+.1f} MB, threads {threads} -> {threads_after}; "
                  f"SIGTERM {sigterm:.2f} s; folding logged {folded} times", flush=True)

            # The receiver answered every heartbeat, its replies in line with the flood: the
            # program keeps the connection however long it takes to read them.
            self.assertEqual(dropped, [], run.log()[-3000:])
            # Bounded: one answer a second at most, each starting or ending one cast. The
            # flood's tail, held in the sockets' buffers, may reach the program seconds after
            # the receiver wrote it: the answers are counted against the time from the flood's
            # start to the last of them (the receiver reads the program's answers late while it
            # floods, which only shortens that time).
            answered_for = answers[-1] - flood_began_at
            self.assertLessEqual(len(answers), answered_for / SPACING_S + 1.5, (answered_for, answers))
            self.assertLessEqual(describes, len(answers))
            # The latest invitation counts: it is answered once the flood is over.
            self.assertGreaterEqual(answers[-1], ended["t"] - 0.05)
            # Every answer started or ended the cast, from not sharing: the state after the
            # flood is the one they lead to.
            self.assertEqual(describes - teardowns, len(answers) % 2,
                             (describes, teardowns, len(answers), methods, run.log()[-3000:]))
            # Logged at once, then at most every 10 s, and once more at the end.
            self.assertTrue(1 <= folded <= 2 + folding_seconds / 10, (folded, folding_seconds))
            self.assertEqual(status, 0, f"SIGTERM not obeyed within {sigterm:.1f} s")
            # No session left behind: each would keep half a dozen threads (a cast's own
            # threads come and go by one or two).
            self.assertLessEqual(threads_after, threads + 2)
            # The window answered throughout, is idle again, and kept no memory for them: a
            # cast that ends gives its memory back (the allocator set up for that above), and
            # the invitations themselves keep none.
            self.assertEqual(len(answered), len(pings), pings)
            self.assertEqual(len(shown), len(typed), typed)
            self.assertLess(busy, 0.25)
            self.assertLess(grown_mb, 64)

    def test_invitation_floods(self):
        for label, every in (("full speed", None), ("ten a second", 0.1)):
            with self.subTest(label):
                self.flood(label, every)


if __name__ == "__main__":
    unittest.main(verbosity=2)
