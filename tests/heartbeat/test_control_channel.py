"""The control channel against the fake receiver's TCP 57395, through control_probe: the
bytes on the wire, the heartbeat's pace and failure rule (also behind a flood of lines that
the channel never catches up with), the receiver closing, no listener, a request answered end to end, and the invitation prompt's ten seconds (no
answer, and an accept) at a wide screen's prompt size. The scenarios run side by side, each
with its own loopback address (drawn at random, so that suites running at once do not
meet), fake receiver and settings."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig import loopback  # noqa: E402
from rig.env import PrivateHome  # noqa: E402
from rig.probes import Probe  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402
from rig.xvfb import Xvfb  # noqa: E402

FIRST_HEARTBEAT = b'{    "heartbeat": 0}\n'
CLIENT_REPORT = (b'{    "clientName": "Meeting PC",    "clientType": 6,    "isTouchable": 1,    '
                 b'"reportClientInfo": "N",    "versionCode": 13,    "versionName": "v7.6.0312"}\n')

# "seconds" counts from the probe's requestConnect. The failure times checked below are the
# heartbeats' count, a second apart: not sooner, and late by a second or more at most where a
# busy machine fires the last timer late; each run lasts a little beyond that.
SCENARIOS = {
    # Answers heartbeats but never the client report; one request answered.
    "wire": {"seconds": 8.5,
             "fake": {"heartbeat": "on", "reply_client_info": False,
                      "replies": [{"key": "requestCast", "value": 7, "delay": 0.3,
                                   "lines": [{"replyCastRequest": 1}]}]},
             "args": ["--send", "4@1.5"]},
    # Both release the Messenger deferred on the failure, as the main window does.
    "silent": {"seconds": 16, "fake": {"heartbeat": "off"},
               "args": ["--release-on-end"]},
    # Silent but for invitations, two and a half a second: most of them wait for the spacing
    # of the one before, and the heartbeats sent meanwhile go unanswered all the same.
    "silent_inviting": {"seconds": 16,
                        "fake": {"heartbeat": "off",
                                 "pushes": [{"at": 0.2, "flood": {"lines": [{"inviteCast": "Room {n}"}],
                                                                  "seconds": 20, "every": 0.4}}]},
                        "args": ["--release-on-end", "--autoaccept", "1"]},
    # Silent but for lines at full speed, which the channel never catches up with: a reply
    # might wait among them, so the steps count half, and the channel is given up all the
    # same, within twice the time.
    "silent_flooding": {"seconds": 34,
                        "fake": {"heartbeat": "off",
                                 "pushes": [{"at": 0.2, "flood": {"lines": [{"features": "{n}" + "x" * 10000}],
                                                                  "seconds": 40}}]},
                        "args": ["--release-on-end"]},
    "closes": {"seconds": 9,
               "fake": {"heartbeat": "on", "close_after": 0.5}, "args": ["--release-on-end"]},
    # The main window's file dialog: five more unanswered heartbeats...
    "limit_raised": {"seconds": 20, "fake": {"heartbeat": "off"},
                     "args": ["--add-timeout-count", "2"]},
    # ...until the next reply sets the limit back to 10.
    "limit_reset": {"seconds": 16,
                    "fake": {"heartbeat": "on", "heartbeat_stop_after": 2},
                    "args": ["--add-timeout-count", "0.5"]},
    "nobody": {"seconds": 2.5, "fake": None, "args": []},
    "invite_unanswered": {"seconds": 13.5, "xvfb": (2560, 1440),
                          "fake": {"heartbeat": "on",
                                   "pushes": [{"at": 1.0, "lines": [{"inviteCast": "Room 2"}]}]},
                          "args": ["--autoaccept", "0"]},
    "invite_accepted": {"seconds": 14,
                        "fake": {"heartbeat": "on",
                                 "pushes": [{"at": 1.0, "lines": [{"inviteCast": "Room 2"}]}]},
                        "args": ["--autoaccept", "0", "--click", "btn_ok@3"]},
}


class Run:
    def __init__(self, name, spec):
        self.name = name
        self.spec = spec
        self.address = loopback.random_address()
        self.home = PrivateHome()
        self.display = Xvfb(*spec["xvfb"]).start() if spec.get("xvfb") else None
        self.receiver = None
        if spec["fake"] is not None:
            self.receiver = FakeReceiver({"control": spec["fake"]}, bind=self.address).start()
        env = self.home.env(self.display.env() if self.display else None)
        if not self.display:
            env["QT_QPA_PLATFORM"] = "offscreen"
        self.probe = Probe("control_probe", ["--ip", self.address, "--seconds", str(spec["seconds"]),
                                             "--client-name", "Meeting PC", "--touchable", "1"]
                           + spec["args"], env=env)

    def finish(self):
        self.events = self.probe.finish(timeout=self.spec["seconds"] + 30)
        self.lines = self.receiver.events("control", "line") if self.receiver else []
        self.connected_at = None
        if self.receiver:
            connects = self.receiver.events("control", "connect")
            self.connected_at = connects[0]["t"] if connects else None

    def cleanup(self):
        self.probe.stop()
        if self.receiver:
            self.receiver.cleanup()
        if self.display:
            self.display.stop()
        self.home.cleanup()

    def wire(self):
        return [bytes.fromhex(e["data_hex"]) for e in self.lines]

    def codes(self):
        return [e.rest for e in self.events if e.name == "code"]

    def index(self, name, rest=None):
        """Position of the first such event in the probe's output (times are in ms only)."""
        return next(i for i, e in enumerate(self.events) if e.name == name and (rest is None or e.rest == rest))

    def at(self, name, rest=None):
        """Probe time of the first such event."""
        found = self.probe.named(name, rest)
        return found[0].t if found else None


class ControlChannelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.runs = {}
        try:
            for name, spec in SCENARIOS.items():
                cls.runs[name] = Run(name, spec)
            for run in cls.runs.values():
                run.finish()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for run in cls.runs.values():
            run.cleanup()

    def test_first_lines_byte_for_byte_then_one_heartbeat_per_second(self):
        run = self.runs["wire"]
        wire = run.wire()
        self.assertEqual(wire[0], FIRST_HEARTBEAT)
        self.assertEqual(wire[1], CLIENT_REPORT)
        heartbeats = [(e["t"], json.loads(e["text"])["heartbeat"]) for e in run.lines if '"heartbeat"' in e["text"]]
        self.assertEqual([value for _, value in heartbeats], list(range(len(heartbeats))))
        self.assertGreaterEqual(len(heartbeats), 7)
        # One a second on average. A busy machine may send one late, its timer then catching
        # up with the next, or the receiver may read one late, together with the next: the
        # late one's gap is longer by as much as the next one's is shorter, and the two add up
        # to two seconds still. A burst (two at once) or a stall adds up to no such pair.
        gaps = [b[0] - a[0] for a, b in zip(heartbeats, heartbeats[1:])]
        self.assertAlmostEqual((heartbeats[-1][0] - heartbeats[0][0]) / len(gaps), 1.0, delta=0.1, msg=gaps)
        for i, gap in enumerate(gaps):
            if 0.3 < gap < 2.0:
                continue
            pairs = [gap + other for other in gaps[max(0, i - 1):i] + gaps[i + 1:i + 2]]
            self.assertTrue(any(1.3 < pair < 2.7 for pair in pairs), gaps)
        # Connected once; the report goes again at the first reply, then every 3 s because
        # this receiver never answers it.
        self.assertEqual(run.codes().count("1 CAST_CONNECT_SUCCESS"), 1)
        reports = [e["t"] - run.connected_at for e in run.lines if e["text"].startswith('{    "clientName"')]
        self.assertEqual(len(reports), 4, reports)
        self.assertLess(reports[1], 1.5, reports)
        self.assertAlmostEqual(reports[2] - reports[1], 3.0, delta=1.0, msg=reports)
        self.assertAlmostEqual(reports[3] - reports[2], 3.0, delta=1.0, msg=reports)
        # A receiver that answers never fails the channel.
        self.assertNotIn("2 CAST_CONNECT_FAIL", run.codes())

    def test_request_answered_end_to_end(self):
        run = self.runs["wire"]
        self.assertIn(b'{    "requestCast": 7}\n', run.wire())
        self.assertIn("4 CAST_ASK_CAST", run.codes())
        shown = [json.loads(e.rest.split(" ", 1)[1]) for e in run.probe.named("prompt") if e.rest.startswith("shown")]
        self.assertEqual([(p["page"], p["message"]) for p in shown], [(1, "Wait for permission…")])
        self.assertGreater(run.index("code", "4 CAST_ASK_CAST"), run.index("send"))

    def test_silent_receiver_fails_once_after_eleven_seconds(self):
        for name in ("silent", "silent_inviting"):
            with self.subTest(name):
                run = self.runs[name]
                values = [json.loads(e["text"])["heartbeat"] for e in run.lines if '"heartbeat"' in e["text"]]
                self.assertEqual(values, list(range(12)))
                self.assertEqual(run.codes(), ["2 CAST_CONNECT_FAIL"])
                waited = run.at("code", "2 CAST_CONNECT_FAIL") - run.at("requestConnect", "returned")
                self.assertGreater(waited, 10.5)
                self.assertLess(waited, 14.0)
                # The channel was closed by this PC after the failure, and the Messenger released
                # from within its own signal without harm.
                closed = run.receiver.events("control", "closed")
                self.assertEqual([c["by"] for c in closed], ["client"])
                self.assertEqual(len(run.probe.named("messenger", "released")), 1)
                self.assertEqual(run.events[-1].name, "end")

    def test_flooding_silent_receiver_fails_within_twice_the_time(self):
        run = self.runs["silent_flooding"]
        values = [json.loads(e["text"])["heartbeat"] for e in run.lines if '"heartbeat"' in e["text"]]
        self.assertEqual(run.codes(), ["2 CAST_CONNECT_FAIL"])
        # The 12th step when the channel had caught up at every step, the 24th when at none.
        self.assertEqual(values, list(range(len(values))))
        self.assertGreaterEqual(len(values), 12)
        self.assertLessEqual(len(values), 24)
        waited = run.at("code", "2 CAST_CONNECT_FAIL") - run.at("requestConnect", "returned")
        flood = run.receiver.events("control", "flood")
        print(f"flooding silent receiver: given up after {len(values)} heartbeats, {waited:.1f} s; "
              f"flood {flood[0]['bytes'] / 1e6 / flood[0]['seconds']:.1f} MB/s" if flood else "", flush=True)
        self.assertGreater(waited, 10.5)
        self.assertLess(waited, 30.0)
        self.assertEqual(len(run.probe.named("messenger", "released")), 1)

    def test_each_added_timeout_count_allows_five_more_heartbeats(self):
        run = self.runs["limit_raised"]
        values = [json.loads(e["text"])["heartbeat"] for e in run.lines if '"heartbeat"' in e["text"]]
        self.assertEqual(values, list(range(17)))
        self.assertEqual(run.codes(), ["2 CAST_CONNECT_FAIL"])
        waited = run.at("code") - run.at("requestConnect", "returned")
        self.assertGreater(waited, 15.5)
        self.assertLess(waited, 19.0)

    def test_a_reply_sets_the_limit_back(self):
        # Replies to heartbeats 0 and 1 only; the raise at 0.5 s is undone by the reply to 1.
        run = self.runs["limit_reset"]
        self.assertEqual(run.codes(), ["1 CAST_CONNECT_SUCCESS", "2 CAST_CONNECT_FAIL"])
        waited = run.at("code", "2 CAST_CONNECT_FAIL") - run.at("requestConnect", "returned")
        self.assertGreater(waited, 11.5)
        self.assertLess(waited, 15.0)

    def test_receiver_closing_fails_after_refused_writes(self):
        run = self.runs["closes"]
        self.assertEqual(run.codes(), ["1 CAST_CONNECT_SUCCESS", "2 CAST_CONNECT_FAIL"])
        self.assertEqual(len(run.probe.named("messenger", "released")), 1)
        waited = run.at("code", "2 CAST_CONNECT_FAIL") - run.at("requestConnect", "returned")
        # Five writes are refused (heartbeats each second, the 3 s report), the sixth fails.
        self.assertGreater(waited, 4.0)
        self.assertLess(waited, 8.5)

    def test_no_listener_fails_before_connect_returns(self):
        run = self.runs["nobody"]
        self.assertEqual(run.codes(), ["2 CAST_CONNECT_FAIL"])
        self.assertLess(run.index("code"), run.index("requestConnect", "returned"))
        self.assertLess(run.at("requestConnect", "returned") - run.at("requestConnect"), 1.0)

    def test_unanswered_invitation_replies_two_after_ten_seconds(self):
        run = self.runs["invite_unanswered"]
        shown = [e for e in run.probe.named("prompt") if e.rest.startswith("shown")]
        self.assertEqual(len(shown), 1)
        prompt = json.loads(shown[0].rest.split(" ", 1)[1])
        # Without a translation table the source text follows the name; the tables make it
        # " is inviting you to share screen".
        self.assertEqual(prompt["message"], "Room 2Invitation for sharing screen")
        self.assertEqual((prompt["page"], prompt["deny"], prompt["accept"]), (0, "str_deny", "str_accept"))
        # A 2560-pixel screen: 0.182 of it, centred over the 800 x 600 window at (200, 150).
        self.assertEqual((prompt["width"], prompt["height"]), (465, 265))
        self.assertEqual((prompt["x"], prompt["y"]), (200 + (800 - 465) // 2, 150 + (600 - 265) // 2))
        replies = [e for e in run.lines if '"replyCastInvite"' in e["text"]]
        self.assertEqual([bytes.fromhex(e["data_hex"]) for e in replies], [b'{    "replyCastInvite": 2}\n'])
        pushed = [e for e in run.receiver.events("control", "sent") if b"inviteCast" in bytes.fromhex(e["data_hex"])]
        # The prompt's ten seconds (which a busy machine may start late).
        waited = replies[0]["t"] - pushed[0]["t"]
        self.assertGreater(waited, 9.8)
        self.assertLess(waited, 13.0)
        self.assertFalse(run.probe.named("confirmInvitateCastSignal"))

    def test_accepted_invitation_replies_one_and_nothing_later(self):
        run = self.runs["invite_accepted"]
        replies = [bytes.fromhex(e["data_hex"]) for e in run.lines if '"replyCastInvite"' in e["text"]]
        self.assertEqual(replies, [b'{    "replyCastInvite": 1}\n'])
        self.assertEqual(len(run.probe.named("confirmInvitateCastSignal")), 1)
        self.assertGreater(run.index("confirmInvitateCastSignal"), run.index("click"))
        # The run lasted past the prompt's ten seconds.
        self.assertGreater(run.events[-1].t - run.at("prompt"), 11.0)


if __name__ == "__main__":
    unittest.main()
