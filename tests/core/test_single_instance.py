"""One instance per user, with the whole program in the rig: a second start hands its last
argument to the running one and ends with 0; the exact bytes it hands over (to a stand-in
that holds the lock and serves the socket); a new start after kill -9 runs normally over
the stale lock and socket; a lock file that cannot be created ends with a clear message and
a non-zero status."""
import fcntl
import os
import signal
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tvcprogram import BANNER_TEXT, RigTestCase  # noqa: E402
from rig import procs  # noqa: E402

KNOCK = "another start handed over its command line,"


def lock_path(home):
    return home.app_data + "miravalockfile"


def socket_path(home):
    return os.path.join(home.runtime, "tolvekcast")


class StandIn:
    """Holds the instance lock and serves the local socket as a running instance would,
    recording what each connection sends until the sender closes it. It serves until closed,
    however late a busy machine's start connects."""

    def __init__(self, home):
        os.makedirs(home.app_data, exist_ok=True)
        self.lock_fd = os.open(lock_path(home), os.O_WRONLY | os.O_CREAT, 0o644)
        fcntl.lockf(self.lock_fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(socket_path(home))
        self.server.listen(4)
        # Short turns of accept, so that close() ends the thread between them.
        self.server.settimeout(0.2)
        self.closing = threading.Event()
        self.received = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.closing.is_set():
            try:
                conn, _ = self.server.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with conn:
                conn.settimeout(procs.patient(10))
                data = b""
                while True:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                self.received.append(data)

    def close(self):
        self.closing.set()
        self.thread.join(timeout=procs.patient(10))
        self.server.close()
        os.close(self.lock_fd)


class SingleInstanceTest(RigTestCase):
    # A second start that hands over leaves: one that did not would run on past the wait
    # (however long a busy machine takes to start a Qt program, a program that stays is still
    # there after it), and it never gets as far as configuring the logger.
    def second_start(self, home, args):
        run = self.rig.start(home, args=args, ready=False)
        status = run.wait(10)
        self.assertEqual(status, 0, run.stderr()[-2000:])
        self.assertNotIn(BANNER_TEXT, run.stderr())  # it never configured the logger
        return run

    def test_second_start_hands_over_and_leaves(self):
        home = self.rig.home()
        first = self.rig.start(home)
        settings = os.path.join(home.app_data, "settings.ini")
        stat_before = os.stat(settings)
        self.second_start(home, ["first-argument", "last-Ω"])
        # The running instance took the connection: 7 bytes, "last-Ω" in UTF-8.
        procs.wait_for(lambda: f"{KNOCK} 7 bytes" in first.log(), 5, what="the knock in the log")
        self.second_start(home, [])
        procs.wait_for(lambda: f"{KNOCK} 0 bytes" in first.log(), 5, what="the empty knock")
        self.assertEqual(first.log().count(BANNER_TEXT), 1)
        stat_after = os.stat(settings)
        self.assertEqual((stat_after.st_mtime_ns, stat_after.st_size),
                         (stat_before.st_mtime_ns, stat_before.st_size))
        self.assertIsNone(first.proc.poll())
        self.assertEqual(first.stop(), 0)

    def test_exact_bytes_handed_over(self):
        home = self.rig.home()
        stand_in = StandIn(home)
        try:
            self.second_start(home, ["one", "two", "last argument Ω"])
            self.second_start(home, [])
            procs.wait_for(lambda: len(stand_in.received) == 2, 5, what="two connections")
        finally:
            stand_in.close()
        self.assertEqual(stand_in.received, ["last argument Ω".encode(), b""])

    def test_start_after_kill_9(self):
        home = self.rig.home()
        first = self.rig.start(home)
        first.kill()
        self.assertEqual(first.returncode, -signal.SIGKILL)
        self.assertTrue(os.path.exists(socket_path(home)))  # left behind
        again = self.rig.start(home)
        self.assertEqual(again.log().count(BANNER_TEXT), 2)
        # Its server listens again on the same name: a further start reaches it.
        self.second_start(home, ["x"])
        procs.wait_for(lambda: f"{KNOCK} 1 bytes" in again.log(), 5, what="the knock")
        self.assertEqual(again.stop(), 0)

    def test_knock_whose_bytes_come_late(self):
        # A busy machine may hold a later start between its connect and its write for seconds:
        # the running instance counts what comes until that start closes.
        home = self.rig.home()
        first = self.rig.start(home)
        knock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            knock.connect(socket_path(home))
            time.sleep(2.5)
            knock.sendall("late-Ω".encode())
        except (BrokenPipeError, ConnectionResetError):
            pass  # the instance closed the connection before the bytes came: the log says so
        finally:
            knock.close()
        knocks = procs.wait_for(lambda: [line.split(KNOCK, 1)[1].strip() for line in first.log().splitlines()
                                         if KNOCK in line], 5, what="the knock in the log")
        self.assertEqual(knocks, ["7 bytes"])
        self.assertEqual(first.stop(), 0)

    def test_lock_file_that_cannot_be_created(self):
        home = self.rig.home()
        os.makedirs(lock_path(home))  # a folder where the lock file should be
        run = self.rig.start(home, ready=False)
        status = run.wait(15)
        self.assertNotEqual(status, 0)
        self.assertIn(f"tolvekcast: cannot create the instance lock file {lock_path(home)}: Is a directory",
                      run.stderr())
        self.assertFalse(os.path.exists(os.path.join(home.app_data, "settings.ini")))
        self.assertFalse(os.path.exists(os.path.join(home.app_data, "TolvekCastLog.txt")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
