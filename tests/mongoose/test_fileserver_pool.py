"""The file server's worker pool seen from outside: 120 slow connections hold at most 100
workers while the rest wait, every one is served once workers free, silent connections
are closed after the idle time, and the threads go back to what they were."""
import os
import select
import socket
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from fileserve_rig import Probe, read_until_closed  # noqa: E402
from rig import netns, procs  # noqa: E402

IDLE_TIME = 4       # seconds, given to the probe; the program's default is 10
MAX_WORKERS = 100
SLOW = 100          # connections that send half a head and wait
QUEUED = 20         # complete requests sent while every worker is held


def setUpModule():
    # The file server takes its port on every address: in a network namespace of their own
    # the tests take none of anyone's, and nobody takes theirs (fileserve_rig).
    netns.enter_private_network()

class ThreadWatch(threading.Thread):
    """Samples the probe's thread count until stopped; .highest."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.highest = 0
        self.running = True

    def run(self):
        while self.running:
            try:
                self.highest = max(self.highest, procs.thread_count(self.pid))
            except FileNotFoundError:
                return
            time.sleep(0.01)

    def stop(self):
        self.running = False
        self.join(timeout=5)


def read_reply(sock, timeout):
    """Everything until the server closes (timeout: what an idle machine needs)."""
    sock.settimeout(procs.patient(timeout))
    return read_until_closed(sock)


class PoolTest(unittest.TestCase):
    def test_slow_peers_queue_idle_time_out_and_threads_return(self):
        with tempfile.TemporaryDirectory(prefix="tvc-offer-") as d:
            path = os.path.join(d, "Talk.pdf")
            data = os.urandom(1000)
            with open(path, "wb") as f:
                f.write(data)
            with Probe(path, idle_time=IDLE_TIME) as probe:
                base = procs.thread_count(probe.pid)  # the probe's main thread and the listener
                watch = ThreadWatch(probe.pid)
                watch.start()
                head = f"GET {path} HTTP/1.1\r\n".encode()
                conns = []
                try:
                    for _ in range(SLOW):
                        s = socket.create_connection(("127.0.0.1", probe.port), timeout=5)
                        s.sendall(head)
                        conns.append(s)
                    procs.wait_for(lambda: procs.thread_count(probe.pid) == base + MAX_WORKERS, 3.0,
                                   what="a worker for each slow connection")
                    queued = []
                    for _ in range(QUEUED):
                        s = socket.create_connection(("127.0.0.1", probe.port), timeout=5)
                        s.sendall(head + b"\r\n")
                        queued.append(s)
                    conns += queued
                    # Every worker is held: the complete requests wait, unanswered.
                    ready, _, _ = select.select(queued, [], [], 0.5)
                    self.assertEqual(ready, [])
                    self.assertEqual(procs.thread_count(probe.pid), base + MAX_WORKERS)

                    # The slow peers finish their heads; all 120 get the file.
                    for s in conns[:SLOW]:
                        s.sendall(b"\r\n")
                    for s in conns:
                        reply = read_reply(s, 10)
                        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply[:100])
                        self.assertEqual(reply.partition(b"\r\n\r\n")[2], data)
                finally:
                    for s in conns:
                        s.close()

                # Silent connections are closed, unanswered, after the idle time.
                silent = [socket.create_connection(("127.0.0.1", probe.port), timeout=5) for _ in range(5)]
                start = time.monotonic()
                try:
                    for s in silent:
                        self.assertEqual(read_reply(s, IDLE_TIME + 5), b"")
                    waited = time.monotonic() - start
                    # Not before the idle time; and before the program's default 10 s, which would
                    # mean the time given was not used (a busy machine may be seconds late).
                    self.assertGreater(waited, IDLE_TIME - 0.5)
                    self.assertLess(waited, IDLE_TIME + 5)
                finally:
                    for s in silent:
                        s.close()

                # With no work for idle time + 1 s, the workers end.
                procs.wait_for(lambda: procs.thread_count(probe.pid) == base, IDLE_TIME + 5,
                               what="the workers to end")
                watch.stop()
                self.assertLessEqual(watch.highest, base + MAX_WORKERS)
                self.assertEqual(watch.highest, base + MAX_WORKERS)


if __name__ == "__main__":
    unittest.main(verbosity=2)
