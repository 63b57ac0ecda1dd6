"""The password dialog under Xvfb, typed into with real X input (xdotool), against the fake
receiver's command port in the rig: the bytes of CHECKPASSWORD, the results and pages of
success, refusal and no listener, the silent pincode check, no thread left per OK press,
and neither the code nor the receiver's reply in the log file."""
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig import netns, procs  # noqa: E402
from rig.env import PrivateHome  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402
from rig.xvfb import Xvfb  # noqa: E402

PROBE = os.path.join(os.environ.get("TVC_BUILD_DIR", "build"), "tests", "tools", "password_probe")
PASSWORD = "ZQ81WX"
ACCEPT, REFUSE = "success-R7kq", "denied-R7kq"
NOBODY = "198.18.0.3"  # an address of the receiver's namespace where nothing listens


def request(code):
    return b"CHECKPASSWORD\r\n" + code.encode() + b"\r\n\r\n"


class Probe:
    """password_probe in the PC namespace; its output lines arrive on a queue."""

    def __init__(self, pair, env, args):
        self.proc = pair.popen("pc", [PROBE, *args], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.stderr = []
        threading.Thread(target=self._pump, args=(self.proc.stdout, self.lines.put), daemon=True).start()
        threading.Thread(target=self._pump, args=(self.proc.stderr, self.stderr.append), daemon=True).start()

    @staticmethod
    def _pump(stream, sink):
        for line in stream:
            sink(line.rstrip("\n"))

    def expect(self, prefix, timeout=10.0):
        began = time.monotonic()
        deadline = began + procs.patient(timeout)
        while True:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                raise TimeoutError(f"no '{prefix}' line within {time.monotonic() - began:.1f} s") from None
            if line.startswith(prefix):
                return line

    def finish(self):
        try:
            self.proc.wait(timeout=10)
        finally:
            procs.stop(self.proc)
            self.proc.stdout.close()
            self.proc.stderr.close()


def centres(line):
    """{'btn_ok': (x, y), ...} from a shown/status line."""
    found = {}
    for word in line.split():
        if "=" in word and "," in word.split("=", 1)[1]:
            name, xy = word.split("=", 1)
            x, y = xy.split(",")
            found[name] = (x, y)
    return found


class PasswordDialogTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pair = netns.NetnsPair().create()
        cls.pair.add_address("rx", NOBODY)
        cls.display = Xvfb(1920, 1080).start()
        cls.home = PrivateHome()
        cls.env = cls.display.env(cls.home.env())
        cls.receiver = FakeReceiver({"command_port": {"password": PASSWORD, "accept_reply": ACCEPT,
                                                      "refuse_reply": REFUSE}}, cls.pair).start()
        cls.log = os.path.join(cls.home.root, "probe-log.txt")

    @classmethod
    def tearDownClass(cls):
        cls.receiver.cleanup()
        cls.display.stop()
        cls.home.cleanup()
        cls.pair.destroy()

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=10)

    def click(self, where):
        self.xdotool("mousemove", *where)
        self.xdotool("click", "1")

    def type_code(self, shown, text):
        self.click(centres(shown)["lineEdit"])
        self.xdotool("type", "--delay", "20", text)
        self.xdotool("key", "Return")

    def requests(self):
        return [bytes.fromhex(e["data_hex"]) for e in self.receiver.events("command_port", "request")]

    def test_1_typed_code_accepted(self):
        before = len(self.requests())
        probe = Probe(self.pair, self.env, ["--ip", netns.RX_ADDR, "--name", "Room-1", "--log", self.log])
        shown = probe.expect("shown 0")
        self.type_code(shown, PASSWORD.lower())  # shown and sent in capitals
        self.assertEqual(probe.expect("result"), "result true")
        probe.finish()
        self.assertEqual(self.requests()[before:], [request(PASSWORD)])

    def test_2_refusal_and_ten_presses(self):
        before = len(self.requests())
        probe = Probe(self.pair, self.env, ["--ip", netns.RX_ADDR, "--log", self.log])
        shown = probe.expect("shown 0")
        status = None
        threads = []
        for press in range(10):
            self.type_code(shown, "ab12")
            status = probe.expect("status -1", timeout=10)
            self.assertIn(" page 3 label_2=Incorrect_input", status)
            threads.append(int(probe.expect("threads").split()[1]))
            self.click(centres(status)["pushButton"])  # "Please enter again": back to the input
            time.sleep(0.3)
        self.click(centres(shown)["btn_cancel"])
        self.assertEqual(probe.expect("result"), "result false")
        probe.finish()
        self.assertEqual(self.requests()[before:], [request("AB12")] * 10)
        self.assertEqual(threads[-1], threads[0], threads)

    def test_3_no_listener(self):
        probe = Probe(self.pair, self.env, ["--ip", NOBODY, "--log", self.log])
        shown = probe.expect("shown 0")
        self.type_code(shown, "ab12")
        # Refused at once: told before the 4 s connection time-out would have passed.
        submitted = time.monotonic()
        status = probe.expect("status -1", timeout=10)
        self.assertLess(time.monotonic() - submitted, 3.5)
        self.assertIn(" page 3 label_2=Incorrect_input", status)
        self.click(centres(status)["pushButton"])
        time.sleep(0.3)
        self.click(centres(shown)["btn_cancel"])
        self.assertEqual(probe.expect("result"), "result false")
        probe.finish()

    def test_4_silent_pincode_check(self):
        for code, expected in ((" 123456 ", "result false"), (PASSWORD, "result true")):
            probe = Probe(self.pair, self.env, ["--pincode", code, "--ip", netns.RX_ADDR, "--log", self.log])
            self.assertEqual(probe.expect("result"), expected)
            probe.finish()
            self.assertFalse([line for line in list(probe.lines.queue) if line.startswith("shown")])
            self.assertEqual(self.requests()[-1], request(code.strip()))

    def test_5_log_holds_no_secret(self):
        with open(self.log, encoding="utf-8") as f:
            log = f.read()
        self.assertIn("password_probe done", log)
        for secret in (PASSWORD, "AB12", "123456", ACCEPT, REFUSE):
            self.assertNotIn(secret, log)


if __name__ == "__main__":
    unittest.main()
