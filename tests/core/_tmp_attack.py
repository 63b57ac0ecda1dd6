import os, sys, time, unittest, re
HERE = os.path.dirname(os.path.abspath(__file__)); sys.path.insert(0, HERE)
from tvcprogram import ProgramTestCase, xdotool
from rig import procs
from rig.receiver import FakeReceiver
FILE = (105, 598)
PREVIEW = (607, 447)
N = int(os.environ.get("N", "300"))
KIND = os.environ.get("KIND", "file")
class T(ProgramTestCase):
    window_manager = True
    def test_it(self):
        approve = [{"key": "requestCast", "lines": [{"replyCastRequest": 1}], "delay": 0.5}]
        script = {"command_port": {"name": "Room-1", "feature": "100000"},
                  "control": {"heartbeat": "on", "pushes": [
                      {"at": 0.3, "lines": [{"castMode": 2, "castState": 1, "multiScreen": 1, "mirrorMode": 3}]},
                      {"at": 1.0, "cue": "flood", "flood": {"lines": [{"features": 1}] * 3000 + [{"replyCastRequest": 1}], "seconds": 5, "every": float(os.environ.get("EVERY", "0.02"))}}]}}
        with FakeReceiver(script, self.rig.pair) as receiver, self.start() as run:
            self.connect(receiver, "198.18.0.2")
            time.sleep(1)
            self.click(FILE if KIND == "file" else PREVIEW)
            time.sleep(2)
            receiver.cue("flood")
            time.sleep(7)
            alive = run.proc.poll() is None
            print("alive", alive, "returncode", run.proc.poll(), "windows", len(run.windows()) if alive else None,
                  "file server lines", run.log().count("file server on port"), "doPlayFile", run.log().count("doPlayFile"),
                  "startPreview", run.log().count("desktop_preview startPreview"), flush=True)
            self.rig.screenshot().save("/tmp/attack/shot.png")
            print([l for l in run.stderr().splitlines() if "replyCast" in l or "requestCast" in l or "Dealauth" in l][:10])
            print(len(receiver.events("control","line")), [e["text"] for e in receiver.events("control","line") if "heartbeat" not in e["text"]][:10])
            print(receiver.events("control","flood"))
unittest.main(verbosity=2)
