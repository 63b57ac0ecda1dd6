import os, sys, time, unittest, re
HERE = os.path.dirname(os.path.abspath(__file__)); sys.path.insert(0, HERE)
from tvcprogram import ProgramTestCase, xdotool
import windowwatch
from rig import procs
from rig.receiver import FakeReceiver
PREVIEW = (607, 447)
FEATURE = os.environ.get("FEATURE", "100000")
LINES = eval(os.environ.get("LINES", '[{"replyCastRequest": 1}]'))
class T(ProgramTestCase):
    window_manager = True
    def test_it(self):
        approve = [{"key": "requestCast", "lines": [{"replyCastRequest": 1}], "delay": 0.3}]
        script = {"command_port": {"name": "Room-1", "feature": FEATURE},
                  "control": {"heartbeat": "on", "replies": approve, "pushes": [
                      {"at": 0.3, "lines": [{"castMode": 2, "castState": 1, "multiScreen": 1, "mirrorMode": 3}]},
                      {"at": 1.0, "cue": "flood", "flood": {"lines": LINES, "seconds": 6}}]}}
        with FakeReceiver(script, self.rig.pair) as receiver, self.start() as run:
            self.connect(receiver, "198.18.0.2")
            time.sleep(1)
            self.click(PREVIEW)
            time.sleep(3)
            log0 = len(run.log()) + len(run.stderr())
            cpu0 = procs.thread_cpu_seconds(run.pid); t0 = time.monotonic()
            receiver.cue("flood")
            pings = []
            while not receiver.events("control", "flood"):
                pings.append(windowwatch.ping(self.env, self.wid, timeout=3)); time.sleep(0.2)
            busy_during = (procs.thread_cpu_seconds(run.pid) - cpu0) / (time.monotonic() - t0)
            fl = receiver.events("control", "flood")[0]
            time.sleep(5)
            after = [windowwatch.ping(self.env, self.wid, timeout=3) for _ in range(5)]
            busy_after = windowwatch.busy_fraction(run.pid, 5)
            grown = (len(run.log()) + len(run.stderr()) - log0) // 1024
            connected = "sendHeartbeat timeout" not in run.log()
            sig, status = windowwatch.seconds_to_exit(run)
            import collections; c = collections.Counter(re.sub(r"[0-9]", "#", l)[:80] for l in (run.log() + run.stderr()).splitlines()); print("TOP", c.most_common(6), flush=True)
            print("RESULT lines", fl["lines"], "ping max during", max([p or 9 for p in pings]), "after", max([p or 9 for p in after]),
                  "busy during %.2f after %.2f" % (busy_during, busy_after), "log KB", grown, "connected", connected, "SIGTERM %.2f" % sig, flush=True)
unittest.main(verbosity=2)
