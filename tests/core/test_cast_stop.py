"""A stop is the user's: what the room sees ends when the user says so, whatever the cast's
start waits for. The whole program, driven as a user would, casts while the sound server
hangs (the rig's PulseAudio stopped with SIGSTOP): the receiver answers at once, the
pictures stream, and the cast session waits in the sound server for its sound.
- Stop: the stream ends at once, while the sound server still hangs; the session's TEARDOWN
  follows once the sound server answers again, and Share casts again.
- SIGTERM, or the window's close button: the program ends within seconds, its log and the
  connection's history written; the process it hands the sound server's changes to puts them
  back once the server answers again (or, when that process is gone, the next start does).
- Connected, no cast, the sound server stopped a second before the user quits: SIGTERM or
  the close button ends the program within seconds (the exit gives the sound server 2 s in
  all, on the program's own clock), also with the runtime folder full by then (the record is
  handed over whole); once the server answers, the put-back process leaves it as before.
- A start while the put-back process waits for the server: the new run waits for it, then
  makes its own sink and loopback, which are still there once the put-back is over.
- A longer hang at the quit (the server answering again 36 s after it stopped, or 70 s after
  the program's end; pactl gives up on a stopped server after 30 s, status 1, no output), also
  while a cast's start waits in the server: once it answers, the put-back process leaves it as
  before, without a new start.
- Left alone: at the cast step's limit (30 s, from the session's start to the start given up
  as the program's log times them) the window shows the ready page, and no picture made from
  then on reaches the receiver; Share then casts exactly one stream.
A picture's header carries the time the program made it (its monotonic clock, which the test
shares), so that what was made after a moment the test saw is told apart from what was only
read late. Figures are printed (ctest -V)."""
import contextlib
import os
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from tvcprogram import CLOSE, SHARE, STEP_LIMIT_S, STOP, ProgramTestCase, read_settings  # noqa: E402
from test_cast_steps import RECEIVER, script  # noqa: E402
from rig import procs  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402
from soundrecords import (fill, process_ended, put_back_process, records, small_disk, virtual_cable,  # noqa: E402
                          wait_for_put_back, wait_until_ended)

# What an idle machine needs, with room, for the stream to end after the Stop (the wait
# allows a busy machine four times that): far below the sound server's own time-out (10 s a
# call, several calls), for which a start that stops only between its steps keeps casting.
STOPPED_WITHIN_S = 2
# The program's end, asked for by SIGTERM or the close button: within 3 s on an idle machine.
ENDED_WITHIN_S = 10
# What the exit gives a sound server that does not answer, on the program's own clock: 2 s,
# far below one call's own limit (10 s, which it used to wait).
EXIT_SOUND_WITHIN_S = 5
# How long the program's put-back may take once the sound server answers again after a long
# hang: a call it has in flight then answers, or it asks again a second after one that failed.
PUT_BACK_AFTER_ANSWER_S = 40
# The lines of the exit's sound steps: its start, and the hand-over to the put-back process.
EXIT_SOUND_LINE = "the exit puts back the sound server changes"
HANDED_OVER_LINE = "handed over to process"


def made_at(frame):
    """When the program made the picture, on its monotonic clock (seconds)."""
    return frame["seconds"] + frame["fraction"] / 2 ** 32


class CastStopTest(ProgramTestCase):

    @contextlib.contextmanager
    def hung_sound_server(self):
        os.kill(self.pulse.proc.pid, signal.SIGSTOP)
        try:
            yield
        finally:
            os.kill(self.pulse.proc.pid, signal.SIGCONT)

    def methods(self, receiver):
        return [r["method"] for r in receiver.events("rtsp", "request")]

    def end_by(self, ending, timeout):
        """SIGTERM or the close button: the program's status (None when it has not ended within
        timeout) and how long after the ending it came."""
        asked = time.monotonic()
        if ending == "SIGTERM":
            self.run_.proc.send_signal(signal.SIGTERM)
        else:
            self.click(CLOSE)
        try:
            code = self.run_.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            code = None
        return code, time.monotonic() - asked

    def share_into_the_hang(self, receiver):
        """Share while the sound server hangs: both SETUPs answered, the pictures stream, and
        the cast session waits in the sound server (no TEARDOWN, no sound). The time of the
        click."""
        shared = time.monotonic()
        self.click(SHARE)
        receiver.wait_event("video", "frame", count=20, timeout=30)
        self.assertEqual(self.methods(receiver)[:3], ["DESCRIBE", "SETUP", "SETUP"])
        self.assertEqual(receiver.events("audio", "packet"), [])
        return shared

    def frames_since(self, receiver, moment):
        return [f for f in receiver.events("video", "frame") if made_at(f) > moment]

    def test_stop_while_the_sound_server_hangs(self):
        with FakeReceiver(script([], setup_delay=0), self.rig.pair) as receiver, self.start():
            self.connect(receiver, RECEIVER)
            ready = self.settled_state_rows()
            with self.hung_sound_server():
                self.share_into_the_hang(receiver)
                stopped = time.monotonic()
                self.click(STOP)
                try:
                    closed = receiver.wait_event("video", "closed", timeout=STOPPED_WITHIN_S)[0]
                except TimeoutError:
                    closed = None  # what came is printed, then found wanting
                seen = time.monotonic()
                last = max(made_at(f) for f in receiver.events("video", "frame"))
                # Still hanging: the session has not got to its TEARDOWN.
                still = "TEARDOWN" not in self.methods(receiver)
                time.sleep(1)
                after = self.frames_since(receiver, seen)
            print(f"last picture made {(last - stopped) * 1000:.0f} ms after the Stop click; stream "
                  f"{'closed' if closed else 'not closed'} {seen - stopped:.2f} s after it, "
                  f"pictures made after that: {len(after)}", flush=True)
            self.assertIsNotNone(closed)
            self.assertTrue(still)
            self.assertEqual(after, [])
            self.assertEqual(len(receiver.events("video", "connected")), 1)
            self.wait_state_rows(ready, 10, what="the ready page after the Stop")
            # Once the sound server answers, the session ends in order; the next Share casts.
            procs.wait_for(lambda: "TEARDOWN" in self.methods(receiver) or None, 60, what="the TEARDOWN")
            self.click(SHARE)
            procs.wait_for(lambda: len(receiver.events("video", "connected")) == 2 or None, 30,
                           what="the cast that Share starts")

    def test_the_end_while_the_sound_server_hangs(self):
        """The program ends within seconds; the sound server's changes are put back once it
        answers again, without a new start, by the put-back process the exit handed them to.
        Should that process be gone before (the user's session ended, say), the next start
        puts back what is still on record."""
        cases = (("SIGTERM", False), ("the close button", False), ("SIGTERM", True))
        for ending, put_back_killed in cases:
            with self.subTest(ending, put_back_killed=put_back_killed):
                self.new_home()
                before = self.pulse.state()
                with FakeReceiver(script([], setup_delay=0), self.rig.pair) as receiver, self.start():
                    self.connect(receiver, RECEIVER)
                    with self.hung_sound_server():
                        self.share_into_the_hang(receiver)
                        asked = time.monotonic()
                        code, took = self.end_by(ending, ENDED_WITHIN_S)
                        last = max(made_at(f) for f in receiver.events("video", "frame"))
                        putback = put_back_process(self.run_)
                        if putback and put_back_killed:
                            os.kill(putback, signal.SIGKILL)
                            wait_until_ended(putback, 10)
                    print(f"{ending} to the end: {took:.2f} s (status {code}); last picture made "
                          f"{(last - asked) * 1000:.0f} ms after it; put-back process {putback}", flush=True)
                    self.assertEqual(code, 0, f"not ended {took:.1f} s after {ending}")
                    # The log was written to its end, the connection's history kept.
                    self.assertIn("a cast session's worker is still blocked", self.run_.log())
                    settings = read_settings(os.path.join(self.home.app_data, "settings.ini"))
                    self.assertEqual(settings[("history_device1", "ip")], RECEIVER)
                    self.assertIsNotNone(putback, "no put-back process")
                if not put_back_killed:
                    wait_until_ended(putback, 60)
                    self.assertEqual(self.pulse.state(), before)
                    self.assertEqual(records(self.home), [])
                    continue
                # What the sound server could not be told is put back by the next start.
                self.assertNotEqual(records(self.home), [])
                with self.start() as run:
                    self.assertEqual(run.stop(), 0)
                procs.wait_for(lambda: self.pulse.state() == before or None, 20, what="the sound server as before")
                self.assertEqual(records(self.home), [])

    def test_quit_while_the_sound_server_hangs(self):
        """Connected, no cast: the exit's own first call to the sound server gets no answer."""
        cases = (("SIGTERM", False), ("the close button", False), ("SIGTERM", True))
        for ending, full_runtime in cases:
            with self.subTest(ending, full_runtime=full_runtime):
                self.new_home()
                before = self.pulse.state()
                if full_runtime:
                    self.addCleanup(subprocess.run, small_disk(self.home.runtime), timeout=20)
                with FakeReceiver(script([], setup_delay=0), self.rig.pair) as receiver, self.start():
                    self.connect(receiver, RECEIVER)
                    if full_runtime:
                        fill(self.home.runtime)
                    with self.hung_sound_server():
                        time.sleep(1)
                        code, took = self.end_by(ending, procs.patient(ENDED_WITHIN_S))
                        putback = put_back_process(self.run_)
                        began, handed = self.run_.logged_at(EXIT_SOUND_LINE), self.run_.logged_at(HANDED_OVER_LINE)
                        sound = handed[-1] - began[-1] if began and handed else float("nan")
                        resumed = time.monotonic()
                    if putback:
                        wait_until_ended(putback, 40)
                    back = time.monotonic() - resumed
                print(f"{ending}{' (runtime folder full)' if full_runtime else ''}: ended {took:.2f} s after it "
                      f"(status {code}), the exit's sound steps {sound:.2f} s on its clock; put-back process "
                      f"{putback} done {back:.2f} s after the server answered", flush=True)
                self.assertEqual(code, 0, f"not ended {took:.1f} s after {ending}")
                self.assertLess(sound, EXIT_SOUND_WITHIN_S)
                self.assertIsNotNone(putback, "no put-back process")
                self.assertEqual(self.pulse.state(), before)
                self.assertEqual(records(self.home), [])

    def hang_past_the_quit(self, ending, resume, receiver=None):
        """Stops the sound server, ends the program (SIGTERM), and lets the server answer again
        at resume(stopped, ended) (monotonic seconds); then waits for the sound server to be as
        before the start. Prints and returns the figures."""
        os.kill(self.pulse.proc.pid, signal.SIGSTOP)
        stopped = time.monotonic()
        try:
            if receiver is not None:
                self.share_into_the_hang(receiver)
            code, took = self.end_by(ending, procs.patient(ENDED_WITHIN_S))
            ended = time.monotonic()
            putback = put_back_process(self.run_)
            time.sleep(max(0.0, resume(stopped, ended) - time.monotonic()))
        finally:
            os.kill(self.pulse.proc.pid, signal.SIGCONT)
        answered = time.monotonic()
        return code, took, putback, stopped, ended, answered

    # A longer hang at the quit: the server answers again only after pactl's own 30 s have
    # failed the put-back process's calls, none of which may be read as an answer.
    def test_the_server_answers_36_s_after_it_stopped(self):
        self.quit_into_a_long_hang("36 s after it stopped", lambda stopped, ended: stopped + 36)

    def test_the_server_answers_70_s_after_the_end(self):
        self.quit_into_a_long_hang("70 s after the program's end", lambda stopped, ended: ended + 70)

    def quit_into_a_long_hang(self, what, resume):
        before = self.pulse.state()
        with self.start():
            code, took, putback, stopped, ended, answered = self.hang_past_the_quit("SIGTERM", resume)
        self.expect_put_back(what, before, code, took, putback, stopped, ended, answered)

    def test_a_quit_while_a_cast_starts_and_a_long_hang(self):
        """The cast's start waits in the stopped server at the quit; the server answers again
        70 s after the program's end."""
        self.new_home()
        before = self.pulse.state()
        with FakeReceiver(script([], setup_delay=0), self.rig.pair) as receiver, self.start():
            self.connect(receiver, RECEIVER)
            code, took, putback, stopped, ended, answered = self.hang_past_the_quit(
                "SIGTERM", lambda stopped, ended: ended + 70, receiver)
        self.expect_put_back("a cast's start waiting, 70 s after the end", before, code, took, putback, stopped,
                             ended, answered)

    def expect_put_back(self, what, before, code, took, putback, stopped, ended, answered):
        """Once the server answers again, the put-back process leaves it as before the start
        (none of the program's modules, the user's defaults), with no new start."""
        # Until then, or until the put-back process has ended (nothing else puts it back).
        as_before = lambda: self.pulse.state() == before  # noqa: E731
        procs.wait_for(lambda: as_before() or (putback and process_ended(putback)), PUT_BACK_AFTER_ANSWER_S,
                       interval=0.5, what="the sound server as before the start")
        back = f"{time.monotonic() - answered:.1f} s after its answer" if as_before() else "not"
        if putback:
            wait_until_ended(putback, PUT_BACK_AFTER_ANSWER_S)
        print(f"{what}: ended {took:.2f} s after SIGTERM (status {code}); the server answered again "
              f"{answered - stopped:.1f} s after it stopped ({answered - ended:.1f} s after the end); put-back process "
              f"{putback}; the sound server as before: {back}", flush=True)
        self.assertEqual(code, 0)
        self.assertIsNotNone(putback, "no put-back process")
        self.assertEqual(self.pulse.state(), before)
        self.assertEqual(records(self.home), [])

    def test_a_start_while_the_put_back_waits(self):
        self.new_home()
        before = self.pulse.state()
        first = self.start()
        self.assertEqual(virtual_cable(self.pulse), (1, 1, 1))
        with self.hung_sound_server():
            self.assertEqual(first.stop(), 0)
            putback = put_back_process(first)
            self.assertIsNotNone(putback, "no put-back process")
            second = self.rig.start(self.home, pulse=self.pulse, ready=False)
            self.addCleanup(second.__exit__, None, None, None)
            time.sleep(2)
        second.wait_ready()
        wait_until_ended(putback, 40)
        cable = virtual_cable(self.pulse)
        time.sleep(1)
        print(f"the new run's sink and loopback once the put-back is over: {cable}, a second later: "
              f"{virtual_cable(self.pulse)}", flush=True)
        self.assertEqual(cable, (1, 1, 1))
        self.assertEqual(virtual_cable(self.pulse), (1, 1, 1))
        self.assertEqual(second.stop(), 0)
        wait_for_put_back(second)
        self.assertEqual(self.pulse.state(), before)
        self.assertEqual(records(self.home), [])

    def test_a_start_left_hanging_past_the_limit(self):
        with FakeReceiver(script([], setup_delay=0), self.rig.pair) as receiver, self.start():
            self.connect(receiver, RECEIVER)
            ready = self.settled_state_rows()
            with self.hung_sound_server():
                shared = self.share_into_the_hang(receiver)
                shown = self.wait_state_rows(ready, STEP_LIMIT_S + 20, what="the ready page at the limit")
                shown_wall = time.time() - (time.monotonic() - shown)
                # What was made after that moment has reached the receiver a second later.
                time.sleep(1)
                late = self.frames_since(receiver, shown)
                first = receiver.events("video", "connected")[0]["peer"]
                # Share again while the first session still waits in the sound server.
                again = time.monotonic()
                self.click(SHARE)
                procs.wait_for(lambda: len(self.frames_since(receiver, again)) >= 20 or None, 30,
                               what="the pictures of the cast that Share starts")
                streams = {tuple(f["peer"]) for f in self.frames_since(receiver, again)}
            # The limit on the program's own clock: from the session's start to the start given
            # up, as its log has them (a busy machine's screen and clicks add only to the test's).
            overdue, limit = self.run_.start_given_up()
            seen = shown_wall - overdue[0] if overdue else float("nan")
            print(f"ready page {shown - shared:.1f} s after Share; the start given up {limit:.2f} s after "
                  f"it began (the program's log), the ready page seen {seen:.2f} s later; pictures made "
                  f"after it: {len(late)}; streams after the next Share: {len(streams)}", flush=True)
            self.assertEqual(len(overdue), 1, "the start given up once")
            # At the limit: not before it (it counts from just before the start's line), and not
            # long after (a timer late on a busy machine, far from twice the limit).
            self.assertGreater(limit, STEP_LIMIT_S - 1)
            self.assertLess(limit, STEP_LIMIT_S + 10)
            # The ready page came with the start given up, not before.
            self.assertGreater(seen, 0)
            self.assertEqual(late, [])
            self.assertEqual(len(streams), 1, streams)
            self.assertNotIn(tuple(first), streams)


if __name__ == "__main__":
    unittest.main(verbosity=2)
