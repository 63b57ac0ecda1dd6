"""The mirror receiver's RTSP server on its real port 51040 in the rig's "pc" namespace,
with the fake receiver's address ("rx") as the connected receiver: other peers get no
reply; early-closed connections and a burst of signals leave it answering; a 200 MB body
and a 1 MB header line are cut off while its resident size stays bounded; 48 connections
are served and a 49th waits for a free entry."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig import procs  # noqa: E402
from rig.netns import PC_ADDR, RX_ADDR, NetnsPair  # noqa: E402

BUILD_DIR = os.environ.get("TVC_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
PROBE = os.path.join(BUILD_DIR, "tests", "tools", "msr_rtsp_probe")
CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "msr_rig_client.py")
PORT = 51040
OTHER_ADDR = "198.18.0.3"
RSS_LIMIT_KB = 64 * 1024


def peak_rss_kb(pid):
    """The process's highest resident size so far (VmHWM)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class RtspRigTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = NetnsPair().create()
        cls.net.add_address("rx", OTHER_ADDR)
        cls.tmp = tempfile.TemporaryDirectory(prefix="tvc-msr-rig-")
        cls.out = open(os.path.join(cls.tmp.name, "stdout"), "w+")
        cls.proc = cls.net.popen("pc", [PROBE, "--port", str(PORT), "--peer", RX_ADDR, "--idle-ms", "20000"],
                                 stdout=cls.out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        procs.wait_for(lambda: "PORT=" in cls.stdout() or cls.proc.poll() is not None, 30, what="PORT=")
        assert f"PORT={PORT}" in cls.stdout(), cls.stdout()

    @classmethod
    def tearDownClass(cls):
        if cls.proc.poll() is None:
            cls.proc.send_signal(signal.SIGTERM)
            try:
                cls.proc.wait(10)
            except subprocess.TimeoutExpired:
                cls.proc.kill()
                cls.proc.wait(5)
        cls.out.close()
        cls.net.destroy()
        cls.tmp.cleanup()

    @classmethod
    def stdout(cls):
        cls.out.flush()
        with open(cls.out.name) as f:
            return f.read()

    def client(self, scenario, side="rx", source=None, timeout=200):
        argv = [sys.executable, CLIENT, scenario, PC_ADDR, str(PORT)] + ([source] if source else [])
        started = time.monotonic()
        done = self.net.run(side, argv, capture_output=True, text=True, timeout=timeout)
        print(f"{scenario} from {side}: {time.monotonic() - started:.1f} s")
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    def test_1_connected_receiver_is_answered_others_are_not(self):
        result = self.client("reply")
        self.assertTrue(result["reply"].startswith("RTSP/1.0 200 OK\r\nCSeq: 1\r\n"), result)
        self.assertIn(f"HEART {RX_ADDR}", self.stdout())
        for side, source in (("rx", OTHER_ADDR), ("pc", None)):
            result = self.client("reply", side=side, source=source)
            self.assertIsNone(result["reply"], (side, result))
            self.assertTrue(result["closed"])

    def test_2_early_closes_and_signals_leave_it_answering(self):
        stop = threading.Event()
        sent = [0]

        def burst():
            while not stop.is_set() and sent[0] < 5000:
                os.kill(self.proc.pid, signal.SIGUSR1)
                sent[0] += 1
                time.sleep(0.0005)

        t = threading.Thread(target=burst, daemon=True)
        t.start()
        try:
            result = self.client("early-close")
        finally:
            stop.set()
            t.join(10)
        self.assertTrue(result["answered"], result)
        self.assertIsNone(self.proc.poll())
        self.assertGreater(sent[0], 100)
        self.assertTrue(self.client("reply")["reply"])

    def test_3_big_body_and_long_header_are_cut_with_bounded_memory(self):
        result = self.client("big-body")
        for name in ("announced", "unannounced"):
            self.assertTrue(result[name]["cut"], result)
        self.assertFalse(result["long_header"]["reply"], result)
        self.assertTrue(result["answered"], result)
        peak = peak_rss_kb(self.proc.pid)
        self.assertLess(peak, RSS_LIMIT_KB, f"resident size {peak} kB")
        print(f"highest resident size of the server so far: {peak} kB")

    def test_4_forty_eight_served_then_one_more_waits(self):
        result = self.client("max-conns")
        self.assertEqual(result["served"], 48, result)
        self.assertFalse(result["extra_early"], result)
        self.assertTrue(result["extra_after_one_closed"], result)


if __name__ == "__main__":
    unittest.main(verbosity=2)
