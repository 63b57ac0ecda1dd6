"""Sessions on the whole program's mirror receiver that carry nothing, driven from the
receiver's address (the program in "pc" with a private PulseAudio, connected by typed
address to the fake receiver in "rx"; rx_mirror_sessions.py plays the sender there). A
connection is kept past the idle time (30 s) only while the data of what it set up arrives:

- 48 connections that each set up sound and send no RTP fill the table only until the idle
  time has passed: then all are closed, a 49th that waited meanwhile is answered, and the
  program's threads and descriptors come back to what they were before.
- 48 connections that set up sound whose sender then vanishes (its link goes down, its
  process is killed, no FIN ever comes) are closed within the idle time too: the receiver's
  control channel goes silent with the link, so the PC loses that receiver (after about
  11 s of unanswered heartbeats) and its connections close then. Once the link is back and
  the PC has connected again, a new connection is answered.
- 47 connections that send requests over and over and never read a reply are closed as
  soon as their replies pile up, and the connection in the table's last entry is answered
  meanwhile: the receiver's one server thread never waits for a peer.
- A sound session whose RTP flows and a mirrored screen whose stream flows on TCP 51030
  outlive the idle time (a connection that only asked OPTIONS does not). Once the PC has
  left that receiver, all of its connections are closed within seconds and a new one from
  its address is refused (also while the PC is connected to another receiver); connected
  to it again, the PC's preview shows that receiver's stream. The PC leaves by the
  disconnect button, or when the receiver closes the control channel.
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from tvcprogram import ENTRY, ProgramTestCase, xdotool  # noqa: E402
from rig import probes, procs  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402
import test_program_mirror_stream as mirror_stream  # noqa: E402
import test_program_preview as preview  # noqa: E402

RECEIVER = "198.18.0.2"
OTHER_RECEIVER = "198.18.0.3"
THIS_PC = "198.18.0.1"
CLIENT = os.path.join(HERE, "rx_mirror_sessions.py")
STREAM_SENDER = mirror_stream.SENDER
RED = (255, 0, 0)
DISCONNECT = (800, 58)
IDLE_SECONDS = 30
# How much later than the idle time a loaded machine may close a connection.
SLACK_SECONDS = 30
# When the receiver that closes the control channel does so, after accepting it: the
# sessions are up by then.
CONTROL_CLOSE_AFTER = 20


def receiver_script(name, **control):
    return {"command_port": {"name": name, "feature": "100000"},
            "control": {"heartbeat": "on", "pushes": [
                {"at": 0.3, "lines": [{"castMode": 1, "castState": 1, "multiScreen": 1}]}], **control}}


class SenderInRx:
    """rx_mirror_sessions.py in "rx": its events, each with the time it was read."""

    def __init__(self, pair, units, *args):
        self.proc = pair.popen("rx", [sys.executable, CLIENT, THIS_PC, units, *args],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.events = []
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self._changed:
                self.events.append(dict(json.loads(line), read_at=time.monotonic()))
                self._changed.notify_all()

    def named(self, event):
        with self._changed:
            return [e for e in self.events if e["event"] == event]

    def wait(self, event, timeout, count=1):
        deadline = time.monotonic() + timeout
        with self._changed:
            while len([e for e in self.events if e["event"] == event]) < count:
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    raise AssertionError(f"no {count} x {event} after {timeout} s: {self.events[-5:]}\n"
                                         + (self.proc.stderr.read()[-2000:] if self.proc.poll() is not None else ""))
                self._changed.wait(min(left, 1))
            return [e for e in self.events if e["event"] == event]

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        self.proc.wait(10)
        self._reader.join(10)
        self.proc.stdout.close()
        self.proc.stderr.close()


class ProgramSilentSessionsTest(ProgramTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.rig.pair.add_address("rx", OTHER_RECEIVER)
        cls.tmp = tempfile.TemporaryDirectory(prefix="tvc-silent-sessions-")
        cls.units = os.path.join(cls.tmp.name, "units.bin")
        # Five seconds of a 1 kHz tone, sent over and over.
        subprocess.run([probes.path("mirror_receiver_probe"), "--encode-tone", "1000", "--units", "460",
                        "--out", cls.units], check=True, timeout=120, capture_output=True)
        # What the receiver casts back into the preview.
        cls.red = mirror_stream.encode(os.path.join(cls.tmp.name, "red.h264"), (640, 360), RED, RED, 2)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()
        super().tearDownClass()

    def start_connected(self, receiver):
        run = self.start()
        self.addCleanup(run.kill)
        self.connect(receiver, RECEIVER)
        procs.wait_for(lambda: self.listening(51040) and self.listening(51030) or None, 20,
                       what="the mirror receiver on 51040 and 51030")
        return run

    def listening(self, port):
        return self.rig.pair.run("pc", ["ss", "-ltnH", f"sport = :{port}"], capture_output=True,
                                 text=True, timeout=20).stdout.strip()

    def established_on(self, port):
        out = self.rig.pair.run("pc", ["ss", "-tnH", "state", "established", f"sport = :{port}"],
                                capture_output=True, text=True, timeout=20).stdout
        return len(out.splitlines())

    def sender(self, *args):
        sender = SenderInRx(self.rig.pair, self.units, *args)
        self.addCleanup(sender.stop, signal.SIGKILL)
        return sender

    def figures(self):
        return procs.thread_count(self.run_.pid), procs.open_fd_count(self.run_.pid)

    def settled_figures(self):
        """Threads and descriptors once a sound session has come and gone (the sound
        output's engine keeps a thread from its first use on) and they stay put for 3 s."""
        print(f"threads and descriptors {self.figures()} when connected")
        self.sender("play", "1").wait("done", 60)
        last, since = None, time.monotonic()
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            now = self.figures()
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= 3:
                return now
            time.sleep(0.25)
        return last

    def assert_figures_come_back(self, before, timeout=90):
        started = time.monotonic()
        try:
            procs.wait_for(lambda: all(n <= b for n, b in zip(self.figures(), before)) or None, timeout,
                           interval=0.5, what="threads and descriptors")
        except TimeoutError:
            raise AssertionError(f"threads and descriptors {self.figures()}, before {before}, "
                                 f"after {timeout} s") from None
        print(f"threads and descriptors {self.figures()} (before {before}) "
              f"{time.monotonic() - started:.1f} s after the connections closed")

    def connect_again(self, receiver, address, permissions=("castMode",)):
        """From the entry page after a connection ended: the entry emptied, the address
        typed, then until the connected page (the log's trace of it one more time)."""
        pages = self.run_.stderr().count("startNetworkMonitor")

        def on_entry_page():  # the window logs the switch to it, a lost connection's too
            said = self.run_.stderr()
            left = max(said.rfind("case CAST_DIS_CONNECT"), said.rfind("case CAST_CONNECT_FAIL"))
            return left > said.rfind("startNetworkMonitor") or None
        procs.wait_for(on_entry_page, 20, what="the entry page")
        xdotool(self.env, "windowfocus", "--sync", self.wid)
        self.click(ENTRY)
        xdotool(self.env, "key", "ctrl+a", "BackSpace")
        self.connect(receiver, address, permissions=permissions)
        procs.wait_for(lambda: self.run_.stderr().count("startNetworkMonitor") > pages or None, 20,
                       what="the connected page again")

    def test_silent_sound_sessions_are_closed_after_the_idle_time(self):
        with FakeReceiver(receiver_script("Room-1"), self.rig.pair) as receiver:
            self.start_connected(receiver)
            before = self.settled_figures()
            sender = self.sender("silent", "48")
            set_up = sender.wait("set_up", 120)[0]
            during = self.figures()
            done = sender.wait("done", IDLE_SECONDS + SLACK_SECONDS + 120)[0]
            closed = sender.named("closed")
            extra = sender.named("extra")
            self.assertEqual(len(closed), 48, closed[-3:])
            self.assertEqual(len(extra), 1, done)
            self.assertTrue(extra[0]["reply"].startswith("RTSP/1.0 200 OK\r\nCSeq: 49"), extra)
            last_closed = max(e["seconds"] for e in closed) - set_up["seconds"]
            answered = extra[0]["seconds"] - set_up["seconds"]
            print(f"threads and descriptors {before} before, {during} with 48 sound SETUPs; "
                  f"all closed {last_closed:.1f} s and the 49th answered {answered:.1f} s after the last SETUP")
            self.assertLess(last_closed, IDLE_SECONDS + SLACK_SECONDS)
            self.assertEqual(self.established_on(51040), 0)
            self.assert_figures_come_back(before)
            self.assertEqual(self.run_.stop(), 0)

    def test_sound_sessions_of_a_vanished_sender_are_closed(self):
        link = self.rig.pair.links["rx"]
        rx = self.rig.pair.names["rx"]

        def link_up():
            subprocess.run(["ip", "-n", rx, "link", "set", link, "up"], check=True, timeout=20)
            # Taking the link down dropped the route through it.
            subprocess.run(["ip", "-n", rx, "route", "replace", "default", "via", THIS_PC], check=True, timeout=20)

        with FakeReceiver(receiver_script("Room-1"), self.rig.pair) as receiver:
            self.start_connected(receiver)
            before = self.settled_figures()
            sender = self.sender("vanish", "48")
            sender.wait("flowing", 120)
            during = self.figures()
            # Gone as a box that loses power: nothing more leaves it, not even a FIN.
            subprocess.run(["ip", "-n", rx, "link", "set", link, "down"], check=True, timeout=20)
            self.addCleanup(link_up)
            vanished = time.monotonic()
            sender.stop(signal.SIGKILL)
            procs.wait_for(lambda: self.established_on(51040) == 0 or None, IDLE_SECONDS + SLACK_SECONDS + 60,
                           interval=0.5, what="the vanished sender's connections to close")
            print(f"threads and descriptors {before} before, {during} with the sound playing; the 48 "
                  f"connections closed {time.monotonic() - vanished:.1f} s after the sender vanished")
            self.assert_figures_come_back(before)
            link_up()
            self.connect_again(receiver, RECEIVER)
            answered = self.sender("silent", "0")
            reply = answered.wait("extra", 60)[0]["reply"]
            self.assertTrue(reply.startswith("RTSP/1.0 200 OK\r\nCSeq: 49"), reply)
            self.assertEqual(self.run_.stop(), 0)

    def test_peers_that_stop_reading_hold_no_one(self):
        with FakeReceiver(receiver_script("Room-1"), self.rig.pair) as receiver:
            self.start_connected(receiver)
            before = self.figures()
            sender = self.sender("unread", "47")
            asked = sender.wait("asked", 120)[0]
            # A server that waited up to 3 s per reply for each of them would hold the others
            # for minutes.
            extra = sender.wait("extra", 60)[0]
            done = sender.wait("done", 60)[0]
            self.assertEqual(len(sender.named("closed")), 47, done)
            self.assertTrue(extra["reply"].startswith("RTSP/1.0 200 OK\r\nCSeq: 49"), extra)
            print(f"the 47 closed within {max(e['seconds'] for e in sender.named('closed')):.1f} s, the "
                  f"other connection answered {extra['seconds'] - asked['seconds']:.2f} s after it asked")
            self.assertEqual(self.established_on(51040), 0)
            self.assert_figures_come_back(before)
            self.assertEqual(self.run_.stop(), 0)

    def test_connections_of_a_receiver_left_are_closed(self):
        """Each way the PC leaves the receiver ends what that receiver set up (sessions whose
        data flows, which the idle time alone would keep) soon after, refuses its new
        connections, and serves it again once the PC connects to it again."""
        ways = (
            # name, the receiver's control channel, how the PC leaves, seconds the servers may
            # take after that (a sweep a second; the lost channel shows after 5 refused writes
            # a second apart), how much later a loaded machine may be, whether the row also
            # shows the idle time and another receiver
            ("the disconnect button, then another receiver", {}, self.press_disconnect, 1, 10, True),
            ("the receiver closes the control channel", {"close_after": CONTROL_CLOSE_AFTER},
             self.control_channel_closed, 7, 15, False),
        )
        for name, control, leave, expected, slack, more in ways:
            with self.subTest(name):
                self.new_home()
                with FakeReceiver(receiver_script("Room-1", **control), self.rig.pair) as receiver:
                    self.start_connected(receiver)
                    sender = self.sender("leave")
                    ready = sender.wait("ready", 60)[0]
                    if more:
                        self.assert_data_outlives_the_idle_time(sender, ready)
                    left_at = leave(receiver)
                    self.assertLess(ready["read_at"], left_at, "the sessions were not up before the PC left")
                    sender.wait("done", expected + slack + 5)
                    closed = {e["name"]: e["read_at"] - left_at for e in sender.named("closed")}
                    print(f"{name}: closed " + ", ".join(f"{n} {at:+.1f} s" for n, at in closed.items())
                          + " after the PC left")
                    self.assertEqual(set(closed), {"options", "sound", "mirror", "stream"})
                    for kind in ("sound", "mirror", "stream"):
                        self.assertGreater(closed[kind], 0, kind)
                        self.assertLess(closed[kind], expected + slack, kind)
                    self.assert_refused()
                    if more:
                        self.assert_refused_while_connected_to_another()
                self.assert_preview_works_again()
                self.assertEqual(self.run_.stop(), 0)

    def assert_data_outlives_the_idle_time(self, sender, ready):
        """Past the idle time only the connection that carries nothing has closed."""
        closed = sender.wait("closed", IDLE_SECONDS + SLACK_SECONDS)
        time.sleep(max(0.0, ready["read_at"] + IDLE_SECONDS + 8 - time.monotonic()))
        self.assertEqual([e["name"] for e in sender.named("closed")], ["options"], closed)
        self.assertGreater(closed[0]["seconds"] - ready["seconds"], IDLE_SECONDS - 2)

    def press_disconnect(self, receiver):
        clicked_at = time.monotonic()
        self.click(DISCONNECT)
        procs.wait_for(lambda: any('"disconnect"' in e["text"] for e in receiver.events("control", "line"))
                       or None, 15, what="the disconnect message")
        return clicked_at

    def control_channel_closed(self, receiver):
        """When the receiver closed the control channel, on this process's clock."""
        event = receiver.wait_event("control", "closed", timeout=CONTROL_CLOSE_AFTER + 30)[0]
        self.assertEqual(event["by"], "receiver", event)
        return time.monotonic() - (time.time() - event["t"])

    def assert_refused(self):
        knocked = self.sender("knock")
        knocked.wait("done", 60)
        self.assertEqual({e["port"]: e["outcome"] for e in knocked.named("knock")},
                         {51040: "refused", 51030: "refused"}, knocked.named("knock"))

    def assert_refused_while_connected_to_another(self):
        with FakeReceiver(receiver_script("Room-2"), self.rig.pair, bind=OTHER_RECEIVER) as other:
            self.connect_again(other, OTHER_RECEIVER)
            self.assert_refused()
            self.press_disconnect(other)

    def assert_preview_works_again(self):
        """The PC connects to the receiver again and presses the preview: the receiver's red
        stream, cast back from its address, shows."""
        cast_back = {"argv": [sys.executable, STREAM_SENDER, "--to", f"{THIS_PC}:51030", f"{self.red},60,pictures"],
                     "env": {}, "log": os.path.join(self.tmp.name, "cast_back.log")}
        script = preview.receiver_script(preview.REQUEST_MODEL | preview.SECOND_PREVIEW,
                                         command_port={"cast_back": cast_back})
        with FakeReceiver(script, self.rig.pair) as receiver:
            self.connect_again(receiver, RECEIVER, permissions=("castMode", "mirrorMode"))
            self.click(preview.PREVIEW)
            receiver.wait_event("command_port", "cast_back", timeout=20)
            _, geometry = preview.ProgramPreviewTest.preview_window(self)
            x0, y0, w, h = geometry
            spots = [(x0 + int(w * fx), y0 + int(h * fy)) for fx, fy in preview.SPOTS]

            def red():
                shot = self.rig.screenshot()
                return all(preview.near(shot.pixel(x, y), RED) for x, y in spots) or None
            procs.wait_for(red, 40, interval=0.1, what="the receiver's stream in the preview again")

if __name__ == "__main__":
    unittest.main(verbosity=2)
