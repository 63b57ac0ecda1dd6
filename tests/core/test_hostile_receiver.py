"""The whole program against what a faulty or impersonated receiver sends, driven as a user
would (connect by typed address, press share; the program in "pc", the fake receiver and a
raw RTSP client on the receiver's address in "rx", a private PulseAudio):

- SETUP and TEARDOWN bodies of 200,000 nested arrays, of 200,000 nested dictionaries and of
  both by turns, sent to the mirror receiver (TCP 51040): each is answered as a body that is
  no property list, and the next OPTIONS on the same connection is answered.
- Two bursts of 4 MB SETUP bodies from 16 connections at once: the memory they took goes back
  once they are answered.
- A DESCRIBE reply whose body nests that deep (200,000 arrays; the deepest dictionaries that
  fit the part of a reply the cast session reads): the cast goes on as for a reply that is
  no property list, with a log line.
- The key-file setting ("/other/mirrorKeyFile") naming a pipe, a symbolic link, a folder, or
  a document that holds no key of the program (a text, a picture, an empty file) in a private
  folder: nothing there changes, the log says why, and the mirror receiver still answers a
  challenge with a key made for the run. A spoiled key file of the program's own is replaced
  by a new key, and that key is the one that answers (checked by openssl with its public key).
"""
import base64
import json
import os
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from tvcprogram import ProgramTestCase, settings_keys, write_settings  # noqa: E402
from rig import bplist, procs  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402

RECEIVER = "198.18.0.2"
THIS_PC = "198.18.0.1"
CLIENT = os.path.join(HERE, "rx_rtsp_client.py")
SHARE = (252, 447)
JACK = "Apple-Jack-Status: connected; type=analog\r\n"
# The part of a reply body the cast session reads.
REPLY_BODY_LIMIT = 4096
DEPTH = 200000


def receiver_script(rtsp=None):
    script = {
        "command_port": {"name": "Room-1", "feature": "100000"},
        "control": {"heartbeat": "on", "pushes": [
            {"at": 0.3, "lines": [{"castMode": 1, "castState": 1, "multiScreen": 1}]}]},
    }
    if rtsp is not None:
        script.update({"rtsp": dict({"audio_data_port": 51100, "audio_control_port": 51101}, **rtsp),
                       "video": {}, "audio": {"port": 51100}, "reverse_control": {}, "mirror_state": {}})
    return script


def snapshot(folder):
    """Everything that can change on disk under folder: entry types, inodes, sizes, times,
    link targets and file contents."""
    st = os.lstat(folder)
    found = {".": (st.st_ino, st.st_mtime_ns)}
    for root, dirs, files in os.walk(folder, followlinks=False):
        for name in sorted(dirs + files):
            path = os.path.join(root, name)
            st = os.lstat(path)
            entry = (stat.S_IFMT(st.st_mode), st.st_mode & 0o7777, st.st_ino, st.st_size, st.st_mtime_ns)
            if stat.S_ISLNK(st.st_mode):
                entry += (os.readlink(path),)
            elif stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    entry += (f.read(),)
            found[os.path.relpath(path, folder)] = entry
    return found


class HostileReceiverTest(ProgramTestCase):

    def setUp(self):
        super().setUp()
        self.tmp = tempfile.TemporaryDirectory(prefix="tvc-hostile-")
        self.addCleanup(self.tmp.cleanup)

    def start(self):
        run = super().start()
        self.addCleanup(run.kill)
        procs.wait_for(lambda: self.listening(51040) or None, 20, what="the mirror receiver on 51040")
        return run

    def listening(self, port):
        out = self.rig.pair.run("pc", ["ss", "-ltnH", f"sport = :{port}"], capture_output=True,
                                text=True, timeout=20).stdout
        return out.strip()

    def rtsp_from_receiver(self, *steps, timeout=180):
        """Runs the RTSP client on the receiver's address; its replies, one per step."""
        done = self.rig.pair.run("rx", [sys.executable, CLIENT, THIS_PC, "51040", *steps],
                                 capture_output=True, text=True, timeout=timeout)
        self.assertEqual(done.returncode, 0, done.stderr)
        return [json.loads(line) for line in done.stdout.splitlines()]

    def assert_alive(self):
        self.assertIsNone(self.run_.proc.poll(), self.run_.stderr()[-3000:])
        self.assertTrue([w for w in self.run_.windows() if w[0] == self.wid], "the main window went away")

    # ---- the mirror receiver ---------------------------------------------------------

    def test_deep_setup_and_teardown_bodies(self):
        with FakeReceiver(receiver_script(), self.rig.pair) as receiver:
            self.start()
            self.connect(receiver, RECEIVER)
            replies = self.rtsp_from_receiver(
                f"setup:arrays:{DEPTH}", "options", f"setup:dicts:{DEPTH}", "options",
                f"teardown:mixed:{DEPTH}", "options")
            self.assertEqual([r["step"] for r in replies],
                             [f"setup:arrays:{DEPTH}", "options", f"setup:dicts:{DEPTH}", "options",
                              f"teardown:mixed:{DEPTH}", "options"], replies)
            for cseq in (1, 3):
                self.assertEqual(replies[cseq - 1]["reply"],
                                 f"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n{JACK}Session: ECCFFBAC\r\n\r\n")
            self.assertEqual(replies[4]["reply"], f"RTSP/1.0 200 OK\r\nCSeq: 5\r\n{JACK}\r\n")
            for cseq in (2, 4, 6):
                self.assertTrue(replies[cseq - 1]["reply"].startswith(f"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n"),
                                replies[cseq - 1])
                self.assertIn("\r\nPublic: ", replies[cseq - 1]["reply"])
            print("seconds per request:", [r["seconds"] for r in replies])
            self.assert_alive()
            self.assertEqual(self.run_.stop(), 0)

    # (method, body as rx_rtsp_client.py names it, body bytes): without the byte bound a body
    # of rig/bplist.py's SHARED_SHAPES of 266 KB unfolds into 1.9 GB and holds the RTSP
    # server for seconds, one of 4 MiB into 33 GB. 8,000 object numbers chosen to collide in
    # a hash of the numbers held it for tens of milliseconds each.
    SHARED_BODIES = [(method, "shared-data", size) for method in ("setup", "teardown")
                     for size in (266000, 4 * 1024 * 1024)] + [
        ("setup", f"shared-{shape}", 4 * 1024 * 1024) for shape in ("text", "utf16", "keys", "levels", "aliased")] + [
        ("setup", "colliding", 4 * 1024 * 1024)]
    SHARED_GROWTH_LIMIT_KB = 50 * 1024
    # 0.01 to 0.05 s when the machine is idle; generous for a loaded one.
    SHARED_ANSWER_SECONDS = 5

    def test_shared_reference_bodies(self):
        with FakeReceiver(receiver_script(), self.rig.pair) as receiver:
            self.start()
            self.connect(receiver, RECEIVER)
            pid = self.run_.pid

            # The peak resident size starts again from the current one: what any body takes
            # shows, even when the memory an earlier one took is still held.
            with open(f"/proc/{pid}/clear_refs", "w") as f:
                f.write("5")
            before = procs.status_kb(pid, "VmRSS")
            measured = []
            for method, body, size in self.SHARED_BODIES:
                step = f"{method}:{body}:{size}"
                with self.subTest(step):
                    replies = self.rtsp_from_receiver(step, "options")
                    grown = procs.status_kb(pid, "VmHWM") - before
                    seconds = sum(r.get("seconds", 0) for r in replies)
                    figures = (f"{step}: answered in {seconds:.2f} s, peak resident memory (VmHWM) {grown} kB "
                               "above the resident memory before the first body")
                    measured.append(figures)
                    session = "Session: ECCFFBAC\r\n" if method == "setup" else ""
                    self.assertEqual(replies[0]["reply"], f"RTSP/1.0 200 OK\r\nCSeq: 1\r\n{JACK}{session}\r\n",
                                     figures)
                    self.assertTrue(replies[1]["reply"].startswith("RTSP/1.0 200 OK\r\nCSeq: 2\r\n"), replies)
                    self.assertLess(grown, self.SHARED_GROWTH_LIMIT_KB, figures)
                    self.assertLess(seconds, self.SHARED_ANSWER_SECONDS, figures)
            print("\n".join(measured))
            self.assert_alive()
            self.assertEqual(self.run_.stop(), 0)

    # Connections that re-send a large body as soon as it is answered, so that bodies come and
    # go at once: without giving a large body's memory back when its request goes, the
    # program kept what such a burst took (16 connections of 4 MB bodies for 3 s: up to 100 MB
    # more resident memory) for as long as it ran.
    BURST_CONNECTIONS = 16
    BURST_SECONDS = 3
    BURST_STEP = "setup:consecutive:4000000"
    BURST_GROWTH_LIMIT_KB = 24 * 1024
    BURST = """
import socket, sys, threading, time
sys.path.insert(0, sys.argv[1])
import rx_rtsp_client as client
request = client.request(sys.argv[2], 1)
deadline = time.monotonic() + float(sys.argv[5])
answered = []
def resend():
    with socket.create_connection((sys.argv[3], 51040), timeout=60) as sock:
        while time.monotonic() < deadline:
            sock.sendall(request)
            if client.read_reply(sock, b"")[0] is None:
                return
            answered.append(1)
threads = [threading.Thread(target=resend) for _ in range(int(sys.argv[4]))]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(len(answered))
"""

    def test_bursts_of_large_bodies_give_their_memory_back(self):
        with FakeReceiver(receiver_script(), self.rig.pair) as receiver:
            self.start()
            self.connect(receiver, RECEIVER)
            pid = self.run_.pid
            before = procs.status_kb(pid, "VmRSS")
            for _ in range(2):
                done = self.rig.pair.run("rx", [sys.executable, "-c", self.BURST, HERE, self.BURST_STEP, THIS_PC,
                                                str(self.BURST_CONNECTIONS), str(self.BURST_SECONDS)],
                                         capture_output=True, text=True, timeout=180)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertGreater(int(done.stdout), 0)
            # The server thread lets a request go right after answering it.
            time.sleep(procs.patient(0.5))
            grown = procs.status_kb(pid, "VmRSS") - before
            print(f"resident memory after two bursts of large bodies: {grown} kB more")
            self.assertLess(grown, self.BURST_GROWTH_LIMIT_KB)
            self.assertTrue(self.rtsp_from_receiver("options")[0]["reply"].startswith("RTSP/1.0 200 OK"))
            self.assert_alive()
            self.assertEqual(self.run_.stop(), 0)

    # ---- the cast session ------------------------------------------------------------

    def test_deep_describe_reply(self):
        """A reply larger than the cast session reads is taken as one without a body; the
        deepest lists that fit what it reads reach the check and are refused by it."""
        cases = (("200000 nested arrays", bplist.nested_arrays(DEPTH), "Describe data_len 0"),
                 ("the deepest arrays within the part read",
                  bplist.largest_nesting_within(REPLY_BODY_LIMIT, bplist.nested_arrays), "nested too deep"),
                 ("the deepest dictionaries within the part read",
                  bplist.largest_nesting_within(REPLY_BODY_LIMIT, bplist.nested_dicts), "nested too deep"))
        for name, body, logged in cases:
            with self.subTest(name):
                reply = b"RTSP/1.0 200 OK\r\nCSeq: 0\r\nContent-Length: %d\r\n\r\n" % len(body) + body
                with FakeReceiver(receiver_script({"describe_raw_hex": reply.hex()}), self.rig.pair) as receiver:
                    self.new_home()
                    self.start()
                    self.connect(receiver, RECEIVER)
                    self.click(SHARE)
                    if len(body) > REPLY_BODY_LIMIT:
                        # Read as a reply without a body, and the session goes on with it
                        # (what follows depends on when the fake receiver, which cannot send
                        # the rest to a reader that stopped, gives up on the connection).
                        procs.wait_for(lambda: logged in self.run_.log() or None, 30, what=logged)
                        procs.wait_for(lambda: "desktop_rtsp startMirror begin" in self.run_.log() or None, 30,
                                       what="the cast session going on")
                        time.sleep(2)
                    else:
                        # As for a reply that is no property list: the cast goes on.
                        try:
                            receiver.wait_event("video", "frame", count=10, timeout=30)
                        except TimeoutError:
                            raise AssertionError("the cast did not go on:\n" + self.run_.log()[-4000:])
                        methods = [r["method"] for r in receiver.events("rtsp", "request")]
                        self.assertEqual(methods[:3], ["DESCRIBE", "SETUP", "SETUP"], methods)
                        self.assertIn(f"Receiver reply of {len(body)} bytes read as no property list: {logged}",
                                      self.run_.log())
                    self.assert_alive()
                    self.assertEqual(self.run_.stop(), 0)

    # ---- the key file ----------------------------------------------------------------

    def test_key_file_setting(self):
        folder = os.path.join(self.tmp.name, "keys")
        os.mkdir(folder)
        os.mkfifo(os.path.join(folder, "pipe"))
        with open(os.path.join(folder, "kept.txt"), "w") as f:
            f.write("kept as it is\n")
        os.symlink("kept.txt", os.path.join(folder, "link"))
        os.symlink("missing.txt", os.path.join(folder, "dangling"))
        os.mkdir(os.path.join(folder, "folder"))
        with open(os.path.join(folder, "notes.txt"), "w") as f:
            f.write("Room 4 at ten: agenda\n")
        os.chmod(os.path.join(folder, "notes.txt"), 0o644)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=16x16",
                        "-frames:v", "1", os.path.join(folder, "picture.png")], check=True, timeout=60)
        open(os.path.join(folder, "empty"), "w").close()
        # A key file as the program writes it, cut short.
        key = subprocess.run(["openssl", "genrsa", "-traditional", "2048"], capture_output=True, check=True,
                             timeout=60).stdout
        with open(os.path.join(folder, "spoiled.pem"), "wb") as f:
            f.write(b"\n".join(key.split(b"\n")[:6]) + b"\n")
        os.chmod(os.path.join(folder, "spoiled.pem"), 0o600)
        not_regular = "Could not store the mirror receiver key in {}: not a regular file; a key made for this run serves"
        no_key = ("The mirror receiver key file {} holds no key of this program; it is left as it is and a key made "
                  "for this run serves")
        cases = (("pipe", not_regular), ("link", not_regular), ("dangling", not_regular), ("folder", not_regular),
                 ("notes.txt", no_key), ("picture.png", no_key), ("empty", no_key),
                 ("spoiled.pem", "The mirror receiver key file {} holds a spoiled key of this program; making a new one"))
        for name, logged in cases:
            with self.subTest(name):
                before = snapshot(folder)
                path = os.path.join(folder, name)
                self.new_home()
                write_settings(os.path.join(self.home.app_data, "settings.ini"),
                               settings_keys({("other", "first_time_run"): "0",
                                              ("other", "mirrorKeyFile"): path}))
                with FakeReceiver(receiver_script(), self.rig.pair) as receiver:
                    self.start()
                    self.connect(receiver, RECEIVER)
                    reply = self.rtsp_from_receiver("challenge")[0]["reply"]
                    self.assertRegex(reply, r"^RTSP/1\.0 200 OK\r\nCSeq: 1\r\n" + JACK
                                     + r"Apple-Response: [A-Za-z0-9+/]{342}\r\n\r\n$")
                    self.assertIn(logged.format(path), self.run_.log())
                    self.assertEqual(self.run_.stop(), 0)
                after = snapshot(folder)
                if name != "spoiled.pem":
                    self.assertEqual(after, before)
                    continue
                # Only the spoiled key file changed: it holds the key that answered.
                self.assertEqual({k: v for k, v in after.items() if k not in (".", name)},
                                 {k: v for k, v in before.items() if k not in (".", name)})
                self.assertEqual(after[name][1], 0o600)
                self.assert_answered_with(path, reply)

    def assert_answered_with(self, key_path, reply):
        """The challenge answer recovers, with the key file's public key, the challenge, this
        PC's address and the zero hardware address, as signed."""
        answer = reply.split("Apple-Response: ")[1].split("\r\n")[0]
        signature = os.path.join(self.tmp.name, "answer.bin")
        with open(signature, "wb") as f:
            f.write(base64.b64decode(answer + "=" * (-len(answer) % 4)))
        public = subprocess.run(["openssl", "rsa", "-in", key_path, "-pubout"], capture_output=True, check=True,
                                timeout=60).stdout
        public_path = os.path.join(self.tmp.name, "public.pem")
        with open(public_path, "wb") as f:
            f.write(public)
        recovered = subprocess.run(["openssl", "pkeyutl", "-verifyrecover", "-pubin", "-inkey", public_path,
                                    "-in", signature], capture_output=True, check=True, timeout=60).stdout
        self.assertEqual(recovered.hex(), (bytes(range(16)) + bytes([198, 18, 0, 1]) + bytes(12)).hex())

if __name__ == "__main__":
    unittest.main(verbosity=2)
