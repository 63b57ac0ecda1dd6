"""The whole program connected to a receiver that sends, once each, messages that the control
channel must act on in their place, whatever it folds and paces, driven as a user would:
- an invitation right before a "stopCast" in one read is answered (and the stop acts);
- with the screenshot preview open, a revoked watch permission granted again in the same read
  stops the preview and says so;
- an invitation asked on screen (auto-accept off) that the receiver renews from another room
  shows the later inviter: the prompt looks exactly as it does for that invitation alone;
- castMode 2: the receiver stops the cast and answers TEARDOWN late; the user presses Share as
  soon as the window is back; the receiver's single approval, which comes while the old session
  still ends, starts the new cast once the old one is over;
- a receiver that repeats its approval to open a file while the file dialog is open: one
  dialog, not one inside the other per approval.
Figures are printed (ctest -V)."""
import os
import re
import sys
import tempfile
import subprocess
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from tvcprogram import ProgramTestCase, settings_keys, write_settings, xdotool  # noqa: E402
from rig import procs, screenshot  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402
from rig.xwatch import WindowWatcher  # noqa: E402

RECEIVER = "198.18.0.2"
SHARE = (252, 447)
FILE = (105, 598)
PREVIEW = (607, 447)
AUDIO_PORT = 51100
# The prompt dialog's size on a 1920-pixel screen (350 x 200, grown with the screen width).
PROMPT_SIZE = (350, 200)
SHOTS_DIR = os.path.join(os.environ.get("TVC_BUILD_DIR", os.path.join(os.path.dirname(os.path.dirname(HERE)), "build")),
                         "tests", "artifacts", "control_order")


def script(pushes, cast_mode=1, feature="100000", **extra):
    result = {
        "command_port": {"name": "Room-1", "feature": feature},
        "control": {"heartbeat": "on", "pushes": [
            {"at": 0.3, "lines": [{"castMode": cast_mode, "castState": 1, "multiScreen": 1, "mirrorMode": 1}]}]
            + pushes},
    }
    result.update(extra)
    return result


def casting(**rtsp):
    return {"rtsp": dict({"audio_data_port": AUDIO_PORT, "audio_control_port": AUDIO_PORT + 1}, **rtsp),
            "video": {}, "audio": {"port": AUDIO_PORT}, "reverse_control": {}, "mirror_state": {}}


class ControlOrderTest(ProgramTestCase):
    window_manager = True

    def connect(self, receiver, permissions=("castMode",)):
        super().connect(receiver, RECEIVER, permissions=permissions, timeout=20)

    def lines(self, receiver, pattern):
        return [e for e in receiver.events("control", "line") if re.search(pattern, e["text"])]

    def methods(self, receiver):
        return [r["method"] for r in receiver.events("rtsp", "request")]

    def prompts(self, watcher, since):
        return [w for w in watcher.shown(pid=self.run_.pid, since=since) if tuple(w.size) == PROMPT_SIZE]

    def test_invitation_before_a_stop(self):
        lines = [{"inviteCast": "Room A"}, {"stopCast": 1}, {"inviteCast": "Room B"}]
        # Whole, and cut inside the first invitation and inside the stop, a fifth of a second
        # between the pieces: TCP may hand the lines over in any pieces.
        for label, split in (("one segment", {}), ("cut in three", {"split_at": [12, 30], "gap": 0.2})):
            pushes = [dict({"at": 1.0, "cue": "invite", "lines": lines}, **split)]
            with self.subTest(label), FakeReceiver(script(pushes, **casting()), self.rig.pair) as receiver, \
                    self.start_afresh():
                self.connect(receiver)
                receiver.cue("invite")
                procs.wait_for(lambda: self.lines(receiver, r'"replyCastInvite":\s*1') or None, 15,
                               what="the answer to the invitation before the stop")
                time.sleep(3)
                answers = self.lines(receiver, r'"replyCastInvite"')
                frames = len(receiver.events("video", "frame"))
                time.sleep(2)
                more_frames = len(receiver.events("video", "frame")) - frames
                print(f"{label}: answers {[a['text'] for a in answers]}; cast requests {self.methods(receiver)}; "
                      f"frames in the 2 s after: {more_frames}", flush=True)
                # Room A's invitation is answered once; the stop ends the read, Room B is not
                # examined.
                self.assertEqual(len(answers), 1, answers)
                # The cast that the answer started was stopped by the stop behind it.
                self.assertEqual(more_frames, 0)

    def test_revoked_watch_permission(self):
        picture = os.path.join(self.tmp, "red.jpg")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=1280x720",
                        "-frames:v", "1", "-q:v", "2", picture], check=True, timeout=60)
        pushes = [{"at": 1.0, "cue": "revoke", "lines": [{"mirrorMode": 0}, {"mirrorMode": 1}]}]
        discovery = {"screenshots": [picture], "screenshot_chunks": [1], "screenshot_port": 48680}
        with FakeReceiver(script(pushes, discovery=discovery), self.rig.pair) as receiver, self.start(), \
                WindowWatcher(self.rig.display) as watcher:
            self.connect(receiver, permissions=("castMode", "mirrorMode"))
            self.click(PREVIEW)
            receiver.wait_event("discovery", "screenshot_request", timeout=20)
            preview = procs.wait_for(lambda: [w for w in self.run_.windows() if w[0] != self.wid] or None, 20,
                                     what="the preview window")[0][0]
            revoked = time.time()
            receiver.cue("revoke")
            procs.wait_for(lambda: not [w for w in self.run_.windows() if w[0] == preview] or None, 15,
                           what="the preview stopped")
            message = procs.wait_for(lambda: self.prompts(watcher, revoked) or None, 15,
                                     what="the message that the receiver disabled watching")
            # The preview asks for no more screenshots once it has stopped.
            time.sleep(1.5)
            asked = len(receiver.events("discovery", "screenshot_request"))
            time.sleep(3)
            later = len(receiver.events("discovery", "screenshot_request")) - asked
            print(f"message shown {message[0].t - revoked:.2f} s after the read; requests 3 s later: {later}",
                  flush=True)
            self.assertEqual(later, 0)

    def prompt_picture(self):
        geometry = procs.wait_for(lambda: next((w[2] for w in self.run_.windows() if w[2][2:] == PROMPT_SIZE),
                                               None), 10, what="the prompt on screen")
        return self.rig.screenshot(region=geometry)

    def invited(self, names):
        """The prompt as it looks after the receiver's invitations from names, one read each."""
        pushes = [{"at": 1.0 + i, "cue": f"invite {i}", "lines": [{"inviteCast": name}]}
                  for i, name in enumerate(names)]
        self.new_home()
        write_settings(os.path.join(self.home.app_data, "settings.ini"),
                       settings_keys({("other", "first_time_run"): "0", ("other", "Autoaccept"): "0"}))
        with FakeReceiver(script(pushes), self.rig.pair) as receiver, self.start(), \
                WindowWatcher(self.rig.display) as watcher:
            self.connect(receiver)
            since = time.time()
            for i in range(len(names)):
                receiver.cue(f"invite {i}")
                procs.wait_for(lambda: self.prompts(watcher, since) or None, 15, what="the invitation prompt")
                procs.wait_for(lambda: len(self.lines(receiver, "heartbeat")) > 0 or None, 5, what="heartbeats")
                time.sleep(1.0)
            picture = self.prompt_picture()
            os.makedirs(SHOTS_DIR, exist_ok=True)
            picture.save(os.path.join(SHOTS_DIR, "invited-" + "-".join(n.replace(" ", "") for n in names) + ".png"))
            return picture

    def test_inviter_renewed_while_asked(self):
        alone = self.invited(["Room 2"])
        renewed = self.invited(["Room 1", "Room 2"])
        first = self.invited(["Room 1"])
        differing = sum(1 for y in range(alone.height) for x in range(alone.width)
                        if alone.pixel(x, y) != renewed.pixel(x, y))
        print(f"pixels differing from the prompt of Room 2 alone: {differing}", flush=True)
        self.assertEqual(differing, 0)
        # The pictures do show the inviter: Room 1's prompt looks otherwise.
        self.assertNotEqual([first.pixel(x, y) for y in range(first.height) for x in range(first.width)],
                            [alone.pixel(x, y) for y in range(alone.height) for x in range(alone.width)])

    def window_events(self, watcher, event, since):
        return [e for e in watcher.events() if e.event == event and e.window == int(self.wid) and e.mono >= since]

    def test_approval_during_a_stop(self):
        # The old session ends about a second after its TEARDOWN (the answer is not waited
        # for): the receiver approves at once, so that its approval comes within that.
        approve = [{"key": "requestCast", "lines": [{"replyCastRequest": 1}]}]
        pushes = [{"at": 1.0, "cue": "stop", "lines": [{"stopCast": 1}]}]
        receiver_script = script(pushes, cast_mode=2, **casting(delays={"TEARDOWN": 5}))
        receiver_script["control"]["replies"] = approve
        # The watcher knows the window from its first map on: it names it in the unmap.
        with FakeReceiver(receiver_script, self.rig.pair) as receiver, WindowWatcher(self.rig.display) as watcher, \
                self.start():
            self.connect(receiver)
            time.sleep(1)  # the cast mode has come
            shared = time.monotonic()
            self.click(SHARE)
            receiver.wait_event("video", "frame", count=10, timeout=30)
            # The cast minimised the window; the stop brings it back.
            gone = procs.wait_for(lambda: self.window_events(watcher, "unmap", shared), 10,
                                  what="the window minimised for the cast")[0]
            receiver.cue("stop")
            procs.wait_for(lambda: "TEARDOWN" in self.methods(receiver) or None, 15, what="the old session's end")
            # The user asks again as soon as the window is back; the receiver approves while the
            # old session ends. A busy machine's window manager may bring the window back after
            # the receiver has seen the TEARDOWN: a click before that lands on the desktop.
            procs.wait_for(lambda: self.window_events(watcher, "map", gone.mono), 10,
                           what="the window back after the stop")
            self.click(SHARE)
            procs.wait_for(lambda: len(self.lines(receiver, r'"requestCast"')) >= 2 or None, 10,
                           what="the second request")
            teardown = next(r for r in receiver.events("rtsp", "request") if r["method"] == "TEARDOWN")
            second = procs.wait_for(
                lambda: ([r for r in receiver.events("rtsp", "request") if r["method"] == "DESCRIBE"][1:] or None), 30,
                what="the new cast after the approval")[0]
            frames = receiver.wait_event("video", "frame", count=20, timeout=30)
            time.sleep(3)
            describes = self.methods(receiver).count("DESCRIBE")
            approvals = [e for e in receiver.events("control", "sent") if b"replyCastRequest" in bytes.fromhex(e["data_hex"])]
            old_closed = next((e["t"] for e in receiver.events("rtsp", "closed")), float("inf"))
            during = "while" if approvals[1:] and approvals[1]["t"] < old_closed else "after"
            print(f"second DESCRIBE {second['mono'] - teardown['mono']:.2f} s after the late TEARDOWN began; "
                  f"the approval came {during} the old session ended; casts {describes}; frames {len(frames)}",
                  flush=True)
            # One approval, one cast: started once the old one was over.
            self.assertEqual(describes, 2)
            self.assertGreater(second["mono"], teardown["mono"])

    def test_approval_to_open_a_file_repeated(self):
        # Each approval behind enough other lines that it is handled on a later turn of the
        # event loop, as a receiver that floods makes it.
        approvals = [{"features": 1}] * 3000 + [{"replyCastRequest": 1}]
        pushes = [{"at": 1.0, "cue": "approve", "flood": {"lines": approvals, "seconds": 5}}]
        with FakeReceiver(script(pushes, cast_mode=2), self.rig.pair) as receiver, self.start(), \
                WindowWatcher(self.rig.display) as watcher:
            self.connect(receiver)
            time.sleep(1)  # the cast mode has come
            self.click(FILE)
            procs.wait_for(lambda: self.lines(receiver, r'"requestCast"') or None, 10, what="the request")
            # The wait for the receiver's answer is on screen first (a busy machine may show it
            # after the request went out): only what the approvals open counts.
            watcher.wait_shown(lambda s: s.pid == self.run_.pid and s.window != int(self.wid), 10,
                               what="the wait for the answer")
            since = time.time()
            receiver.cue("approve")
            flood = receiver.wait_event("control", "flood", timeout=30)[0]
            time.sleep(2)
            dialogs = [w for w in watcher.shown(pid=self.run_.pid, since=since) if w.window != int(self.wid)]
            print(f"{flood['lines']} lines with {flood['lines'] // len(approvals)} approvals: "
                  f"{len(dialogs)} windows shown", flush=True)
            self.assertIsNone(self.run_.proc.poll())
            self.assertEqual(len(dialogs), 1, [d.name for d in dialogs][:5])

    def setUp(self):
        super().setUp()
        self.tmp = tempfile.mkdtemp(prefix="tvc-control-order-")


if __name__ == "__main__":
    unittest.main(verbosity=2)
