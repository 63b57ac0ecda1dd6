"""The whole program connected to a receiver that floods the mirror stream port (TCP 51030)
with small valid frames at full speed, no preview open, as a faulty or hostile receiver box
could once this PC is connected (the program in "pc", the fake receiver and
mirror_stream_sender in "rx", a private PulseAudio), watched as a user would see it: the
window answers X pings during and after the flood, its GUI thread is idle again a few seconds
after, no thread of the program is still busy with the flood's backlog, memory is back near
where it was 15 s after, the log (file and standard error) grew by a bounded amount and says
how many lines it held back, the control channel's heartbeats go on and the stream's
connection stays up, and SIGTERM in the middle of a further flood ends the program at once.

The floods: codec configurations alone (two log lines each before they had a budget, and a
backlog of hundreds of megabytes waiting for the log's writer), and configurations too long to
be taken (a line each).

Run with -V for the figures of each flood."""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import windowwatch  # noqa: E402
from tvcprogram import ProgramTestCase  # noqa: E402
from rig import procs  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402

TOOLS = os.path.join(os.path.dirname(HERE), "tools")
sys.path.insert(0, TOOLS)
import h264_forge  # noqa: E402

SENDER = os.path.join(TOOLS, "mirror_stream_sender.py")
RECEIVER = "198.18.0.2"
THIS_PC = "198.18.0.1"
FLOOD_SECONDS = 8
# How long after the flood each figure is taken; the stream's connection is held until then.
AFTER_SECONDS = 15
HOLD_SECONDS = AFTER_SECONDS + 3
HELD_BACK = re.compile(r"(mirror stream|mirrored stream|H\.264 decoder)[^:]*: (\d+) more lines of this kind were "
                       r"not written")
LOG_DROPPED = re.compile(r"QsLog: (\d+) lines not written")


def receiver_script():
    return {"command_port": {"name": "Room-1", "feature": "300000"},
            "control": {"heartbeat": "on", "pushes": [
                {"at": 0.3, "lines": [{"castMode": 1, "castState": 1, "multiScreen": 1, "mirrorMode": 1}]}]}}


def busiest_thread(pid, seconds):
    """(name, share of one core) of the busiest thread of pid over the next `seconds`."""
    def sample():
        found = {}
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    name = f.read().strip()
                found[tid] = (name, procs.thread_cpu_seconds(pid, tid))
            except (FileNotFoundError, ProcessLookupError):
                pass
        return found
    before, began = sample(), time.monotonic()
    time.sleep(seconds)
    after, elapsed = sample(), time.monotonic() - began
    shares = [(after[tid][0], (after[tid][1] - before[tid][1]) / elapsed) for tid in after if tid in before]
    return max(shares, key=lambda share: share[1], default=("none", 0.0))


class MirrorStreamFloodTest(ProgramTestCase):
    window_manager = True

    def setUp(self):
        super().setUp()
        self.tmp = tempfile.TemporaryDirectory(prefix="tvc-mirror-flood-")
        self.addCleanup(self.tmp.cleanup)
        # A small valid stream: its parameter sets are the configuration, its first picture
        # the picture that follows each one.
        self.stream = os.path.join(self.tmp.name, "small.h264")
        with open(self.stream, "wb") as f:
            f.write(b"".join(h264_forge.forge_units(320, 240, 1, 2)))
        # A configuration of 2000 bytes, beyond what the de-framer takes.
        self.long_config = os.path.join(self.tmp.name, "long-config.frames")
        with open(self.long_config, "wb") as f:
            f.write(h264_forge.frame("config", bytes(2000)))

    def output_bytes(self):
        """The log file with its backups, and standard error (which gets every line too)."""
        log = self.run_.log_path
        files = [log] + [f"{log}.{n}" for n in range(1, 4)]
        return (sum(os.path.getsize(p) for p in files if os.path.exists(p)),
                os.path.getsize(self.run_.stderr_path))

    def flood(self, name, play, extra, seconds, hold):
        """Starts mirror_stream_sender in "rx"; returns its process and the path of its output."""
        out = os.path.join(self.tmp.name, f"{name}-{time.monotonic_ns()}.txt")
        with open(out, "wb") as f:
            proc = self.rig.pair.popen("rx", [sys.executable, SENDER, "--to", f"{THIS_PC}:51030",
                                              "--config-flood", str(seconds), "--hold", str(hold), *extra, play],
                                       stdout=f, stderr=subprocess.STDOUT)
        self.addCleanup(procs.stop, proc)
        return proc, out

    @staticmethod
    def said(out, text):
        """The words after the time of the sender's line that begins with text, or None."""
        with open(out, errors="replace") as f:
            for line in f:
                words = line.split()[1:]
                if " ".join(words).startswith(text):
                    return words
        return None

    def heartbeats(self, receiver, since, until=None):
        return sum(1 for e in receiver.events("control", "line")
                   if '"heartbeat"' in e["text"] and e["t"] >= since and (until is None or e["t"] < until))

    def measure(self, receiver, name, play, extra):
        pid = self.run_.pid
        rss, (log, err) = windowwatch.rss_kb(pid), self.output_bytes()
        gui = procs.thread_cpu_seconds(pid)
        began, began_wall = time.monotonic(), time.time()
        proc, out = self.flood(name, play, extra, FLOOD_SECONDS, HOLD_SECONDS)
        pings, peak = [], rss
        while not self.said(out, "flooded") and proc.poll() is None:
            pings.append(windowwatch.ping(self.env, self.wid, timeout=procs.patient(2)))
            peak = max(peak, windowwatch.rss_kb(pid))
            time.sleep(0.3)
        flooded = self.said(out, "flooded")
        with open(out, errors="replace") as f:
            self.assertIsNotNone(flooded, f.read())
        ended, ended_wall = time.monotonic(), time.time()
        gui_during = (procs.thread_cpu_seconds(pid) - gui) / (ended - began)
        time.sleep(max(0.0, ended + 5 - time.monotonic()))
        ping_after = windowwatch.ping(self.env, self.wid, timeout=procs.patient(2))
        gui_after = windowwatch.busy_fraction(pid, 5)
        busiest = busiest_thread(pid, max(0.0, ended + AFTER_SECONDS - time.monotonic()))
        rss_after = windowwatch.rss_kb(pid)
        log_after, err_after = self.output_bytes()
        beats_during = self.heartbeats(receiver, began_wall, ended_wall)
        beats_after = self.heartbeats(receiver, ended_wall)
        held = procs.wait_for(lambda: self.said(out, "still connected") or self.said(out, "closed"),
                              HOLD_SECONDS + 10, what="the sender's end")
        answered = [p for p in pings if p is not None]
        figures = {
            "configurations sent": int(flooded[1]), "MB sent": round(int(flooded[2]) / 1e6, 1),
            "pings during answered": f"{len(answered)}/{len(pings)}",
            "slowest ping during s": round(max(answered, default=0), 3),
            "ping 5 s after s": ping_after and round(ping_after, 3),
            "GUI busy during": round(gui_during, 2), "GUI busy 5-10 s after": round(gui_after, 2),
            "busiest thread 10-15 s after": f"{busiest[0]} {busiest[1]:.0%}",
            "RSS peak growth during MB": round((peak - rss) / 1024, 1),
            "RSS growth 15 s after MB": round((rss_after - rss) / 1024, 1),
            "log file growth KB": round((log_after - log) / 1024),
            "stderr growth KB": round((err_after - err) / 1024),
            "heartbeats during": beats_during, "heartbeats after": beats_after,
            "stream connection": " ".join(held),
        }
        return figures, answered, pings

    def test_floods(self):
        # (name, the play whose frames go, the sender's further arguments)
        cases = [("configurations", f"{self.stream},1,pictures", []),
                 ("configurations too long", f"{self.long_config},1,frames", [])]
        for name, play, extra in cases:
            with self.subTest(name), FakeReceiver(receiver_script(), self.rig.pair) as receiver, \
                    self.start_afresh():
                self.connect(receiver, RECEIVER, permissions=("castMode", "mirrorMode"), timeout=20)
                time.sleep(2)  # the connected page settles
                figures, answered, pings = self.measure(receiver, name, play, extra)
                log = self.run_.log()
                figures["lines held back (counted)"] = sum(int(m.group(2)) for m in HELD_BACK.finditer(log))
                figures["lines the log dropped"] = sum(int(m) for m in LOG_DROPPED.findall(log))

                # SIGTERM in the middle of a further flood.
                proc, out = self.flood(name + "-sigterm", play, extra, 30, 0)
                procs.wait_for(lambda: self.said(out, "connected"), 20, what="the second flood")
                time.sleep(1.5)
                seconds, status = windowwatch.seconds_to_exit(self.run_)
                figures["SIGTERM to exit s"] = round(seconds, 2)
                print(name, figures, flush=True)

                self.assertEqual(len(answered), len(pings), figures)
                self.assertIsNotNone(figures["ping 5 s after s"], figures)
                self.assertLess(figures["GUI busy 5-10 s after"], 0.25, figures)
                self.assertLess(busiest_share(figures), 0.25, figures)
                self.assertLess(figures["RSS peak growth during MB"], 30, figures)
                self.assertLess(figures["RSS growth 15 s after MB"], 30, figures)
                self.assertLess(figures["log file growth KB"], 512, figures)
                self.assertLess(figures["stderr growth KB"], 512, figures)
                self.assertGreater(figures["lines held back (counted)"], 0, figures)
                self.assertGreaterEqual(figures["heartbeats during"], FLOOD_SECONDS // 2, figures)
                self.assertGreaterEqual(figures["heartbeats after"], AFTER_SECONDS // 2, figures)
                self.assertEqual(figures["stream connection"], "still connected", figures)
                self.assertEqual(status, 0, self.run_.stderr()[-2000:])
                self.assertLess(figures["SIGTERM to exit s"], 5, figures)


def busiest_share(figures):
    return int(figures["busiest thread 10-15 s after"].rsplit(" ", 1)[1].rstrip("%")) / 100


if __name__ == "__main__":
    unittest.main(verbosity=2)
