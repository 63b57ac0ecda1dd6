"""The whole program on a system that cannot make the video sender's thread (a process out of
threads), driven as a user would under a window manager: connected to the fake receiver, a
press on Share starts the cast (DESCRIBE, SETUP), the sender's thread cannot be made, and the
cast must end with the window told: it comes back from minimised and shows the ready page.
Once the system can make threads again, the next Share casts.

Then the same with that thread's creation held up instead (a system call that does not come
back): the cast's start never ends by itself, and the window must not wait for it for good.
After its time limit (30 s, from the session's start to the start given up as the program's
log times them) the cast ends as a failed one, the window comes back with the ready page, and
the next Share (once the hold is lifted) casts; the held session, silenced at the limit, sends
no picture once its sender's thread is made, ends in order (TEARDOWN) and is deleted.

The fault strikes that one thread's creation only: tests/tools/thread_fault.c, loaded with
LD_PRELOAD, makes pthread_create fail with EAGAIN for the calls made from within the video
sender's start (found in the program's symbol table), while a switch file exists. The time
from Share to the window being back is printed."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import tvcprogram  # noqa: E402
from tvcprogram import BUILD, SHARE, STEP_LIMIT_S, ProgramTestCase  # noqa: E402
from rig import procs  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402
from rig.xwatch import WindowWatcher  # noqa: E402

RECEIVER = "198.18.0.2"
SHOTS = os.path.join(BUILD, "tests", "artifacts", "sender_thread_fault")
INJECTOR = os.path.join(BUILD, "tests", "tools", "libthread_fault.so")
# The video sender's start, which makes its thread (mangled as the symbol table has it).
SENDER_START = "_ZN15desktop_namager11startMirrorEv"
# The program's trace of the status its window was told (Qt's debug stream).
STATUS_TRACE = "/////////mmmmmmmmmm 304"
SENDER_LINE = "the video sender's thread could not be started"
ABANDONED_ENDED_LINE = "a cast session that had not ended in time has ended now"
# The cast session's destructor.
SESSION_DELETED_LINE = "~desktop_rtsp"


def function_ranges(program, name):
    """[(offset, size)] of the function's code (its hot and its cold part) in the program's
    symbol table; (None, reason) when it cannot be had."""
    if not shutil.which("nm"):
        return None, "nm (binutils) is not installed"
    listed = subprocess.run(["nm", "-S", "--defined-only", program], capture_output=True, text=True,
                            timeout=60)
    if listed.returncode != 0:
        return None, f"nm cannot read {program}: {listed.stderr.strip()}"
    symbols = {}
    for line in listed.stdout.splitlines():
        fields = line.split()
        if len(fields) == 4:
            symbols.setdefault(fields[3], []).append((int(fields[0], 16), int(fields[1], 16)))
    if "__tsan_init" in symbols or "__asan_init" in symbols:
        return None, "a sanitizer's own pthread_create comes before any preloaded one"
    found = [r for symbol, rs in symbols.items() if symbol == name or symbol.startswith(name + ".")
             for r in rs]
    if not found:
        return None, f"{name} is not in the program's symbol table (stripped?)"
    return found, None


def receiver_script():
    return {
        "command_port": {"name": "Room-1", "feature": "100000"},
        "control": {"heartbeat": "on",
                    "pushes": [{"at": 0.3, "lines": [{"castMode": 1, "castState": 1, "multiScreen": 1}]}]},
        "rtsp": {},
        "video": {},
        "reverse_control": {},
        "mirror_state": {},
    }


class SenderThreadFaultTest(ProgramTestCase):
    window_manager = True

    def setUp(self):
        super().setUp()
        if not os.path.exists(INJECTOR):
            self.skipTest(f"{INJECTOR} is not built")
        self.ranges, reason = function_ranges(os.path.realpath(tvcprogram.PROGRAM), SENDER_START)
        if reason:
            self.skipTest(reason)
        self.tmp = tempfile.mkdtemp(prefix="tvc-thread-fault-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.switch = os.path.join(self.tmp, "no-more-threads")
        self.faults = os.path.join(self.tmp, "faults.txt")

    def fault_env(self):
        return {"LD_PRELOAD": INJECTOR,
                "TVC_THREAD_FAULT_PROGRAM": os.path.realpath(tvcprogram.PROGRAM),
                "TVC_THREAD_FAULT_RANGES": ",".join(f"{o:x}+{s:x}" for o, s in self.ranges),
                "TVC_THREAD_FAULT_SWITCH": self.switch,
                "TVC_THREAD_FAULT_LOG": self.faults}

    def fault_lines(self):
        if not os.path.exists(self.faults):
            return []
        with open(self.faults, encoding="ascii") as f:
            return f.read().split()

    def shot(self, name):
        os.makedirs(SHOTS, exist_ok=True)
        self.rig.screenshot().save(os.path.join(SHOTS, name + ".png"))

    def window_events(self, watcher, event, since):
        return [e for e in watcher.events() if e.event == event and e.window == int(self.wid)
                and e.mono >= since]

    def share_until_back(self, watcher, ready, timeout):
        """Presses Share; waits for the window to be minimised for the cast and to come back
        with the ready page. The seconds from Share to the window back and to the window
        gone, and when it came back (epoch seconds)."""
        shared = time.monotonic()
        self.click(SHARE)
        gone = procs.wait_for(lambda: self.window_events(watcher, "unmap", shared), 10,
                              what="the window to be minimised for the cast")[0]
        back = procs.wait_for(lambda: self.window_events(watcher, "map", gone.mono), timeout,
                              what="the window to come back after the cast that could not start")[0]
        procs.wait_for(lambda: not self.rig.wm.minimised(int(self.wid)), 10, what="the window restored")
        # The ready page again (drawn as soon as the window is back, however late).
        procs.wait_for(lambda: self.state_rows().data == ready.data, 10,
                       what="the ready page after the cast that could not start")
        return back.mono - shared, gone.mono - shared, back.t

    def connected_and_ready(self, receiver):
        self.start(extra=self.fault_env())
        self.connect(receiver, RECEIVER)
        procs.wait_for(lambda: not self.rig.wm.minimised(int(self.wid)), 10, what="the window on screen")
        return self.settled_state_rows()

    def cast_after_the_fault(self, receiver, faults):
        """The system makes threads again: the next Share casts."""
        shared = time.monotonic()
        self.click(SHARE)
        frames = receiver.wait_event("video", "frame", count=20, timeout=30)
        print(f"after the fault: Share to the 20th frame {frames[19]['mono'] - shared:.2f} s", flush=True)
        self.assertEqual(self.fault_lines(), faults)
        self.assertEqual(self.run_.stop(), 0)

    def test_share_when_the_sender_thread_is_held_up(self):
        with open(self.switch, "w") as f:
            f.write("hold")
        with FakeReceiver(receiver_script(), self.rig.pair) as receiver, \
                WindowWatcher(self.rig.display) as watcher:
            ready = self.connected_and_ready(receiver)
            # However the case ends, the hold ends before the program is stopped (cleanups go
            # last first): a session held for good would hold the program's exit too.
            self.addCleanup(lambda: os.path.exists(self.switch) and os.remove(self.switch))
            back, gone, back_at = self.share_until_back(watcher, ready, STEP_LIMIT_S + 10)
            self.shot("back-after-the-limit")
            # The limit on the program's own clock: from the session's start to the start given
            # up, as its log has them (a busy machine's window manager and clicks add only to
            # the test's).
            overdue, limit = self.run_.start_given_up()
            seen = back_at - overdue[0] if overdue else float("nan")
            print(f"held up: Share to the window back: {back:.2f} s (minimised after {gone:.2f} s); the start "
                  f"given up {limit:.2f} s after it began (the program's log), the window back {seen:.2f} s "
                  f"later", flush=True)
            self.assertEqual(self.fault_lines(), ["held"])
            self.assertEqual(len(overdue), 1, "the start given up once")
            # At the limit: not before it (it counts from just before the start's line), and not
            # long after (a timer late on a busy machine, far from twice the limit).
            self.assertGreater(limit, STEP_LIMIT_S - 1)
            self.assertLess(limit, STEP_LIMIT_S + 10)
            # The window came back with the start given up, not before.
            self.assertGreater(seen, 0)
            # The hold ends: the session it held was silenced and asked to stop, and now ends
            # in order without a picture (its sender never connects) and is deleted.
            os.remove(self.switch)
            procs.wait_for(lambda: "TEARDOWN" in [r["method"] for r in receiver.events("rtsp", "request")] or None,
                           20, what="the held session's TEARDOWN")
            procs.wait_for(lambda: self.run_.said(ABANDONED_ENDED_LINE) or None, 20, what="the held session gone")
            procs.wait_for(lambda: self.run_.said(SESSION_DELETED_LINE) or None, 20, what="the held session deleted")
            self.assertEqual(receiver.events("video", "connected"), [])
            self.cast_after_the_fault(receiver, ["held", "released", "allowed"])

    def test_share_when_the_sender_thread_cannot_be_made(self):
        open(self.switch, "w").close()
        with FakeReceiver(receiver_script(), self.rig.pair) as receiver, \
                WindowWatcher(self.rig.display) as watcher:
            ready = self.connected_and_ready(receiver)
            self.shot("ready")
            back, gone, _ = self.share_until_back(watcher, ready, 10)
            self.shot("back")
            print(f"Share to the window back: {back:.2f} s (minimised after {gone:.2f} s)", flush=True)

            methods = [r["method"] for r in receiver.events("rtsp", "request")]
            self.assertEqual(methods[:2], ["DESCRIBE", "SETUP"])
            self.assertEqual(self.fault_lines(), ["refused"])
            self.assertEqual(receiver.events("video", "connected"), [])
            procs.wait_for(lambda: self.run_.said(STATUS_TRACE) or None, 5, what="the status told to the window")
            self.assertTrue(self.run_.said(SENDER_LINE))

            os.remove(self.switch)
            self.cast_after_the_fault(receiver, ["refused", "allowed"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
