"""The whole program connecting to the fake receiver, driven as a user would: typing into
the main page's entry and clicking where the form puts its widgets (xdotool, on the rig's
Xvfb), the program in "pc", the receiver in "rx". Checked through what the fake receiver
records, the settings file, the log and screenshots of the window."""
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "connectdevice"))

from tvcprogram import (BUILD, WINDOW, Rig, RigTestCase, click_and_leave, read_settings, settings_keys,  # noqa: E402
                        write_settings, xdotool)
from test_face_screenshots import read_ready  # noqa: E402
from test_receiverlist import separator_rows  # noqa: E402
from rig import procs, screenshot  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402
from rig.xwatch import WindowWatcher  # noqa: E402

PINCODE_PROBE = os.path.join(BUILD, "tests", "tools", "pincode_probe")
FACE_PROBE = os.path.join(BUILD, "tests", "tools", "face_probe")
RECEIVER = "198.18.0.2"
THIS_PC = "198.18.0.1"
SHOTS = os.path.join(BUILD, "tests", "artifacts", "connecting")

# Window-relative centres of the widgets the tests use (the form's layout at 860 x 640).
ENTRY = (420, 500)
CONFIRM = (551, 500)
DISCONNECT = (800, 58)
# Points whose colour tells the pages apart: the connected page's grey header strip, the
# entry page's confirm button (a blue picture), the connecting page's text.
HEADER = (400, 50)
CONFIRM_RING = (548, 492)
NEUTRAL = (100, 300)
# The full-screen button's white square in the connected page's grey header.
FULL_BUTTON = (701, 50)
WHITE = (255, 255, 255)
BLUE = (0, 122, 255)
# In the password dialog (300 x 200 at this screen size): the entry, "Please enter again".
PASSWORD_ENTRY = (149, 94)
# The "Connect" button of the first discovered receiver on the list page, and a box round
# its dark text.
ROW_CONNECT = (653, 187)
ROW_CONNECT_TEXT = (610, 178, 90, 22)
# The header strip right of the room a receiver's name may take, short of the buttons.
HEADER_GAP = (560, 45, 760, 100)
# Where the connected page's header writes the receiver's name.
HEADER_NAME = (130, 52, 400, 24)
HEADER_GREY = (244, 246, 246)
# Where the connecting page writes "Connecting..." (the entry page's texts there are grey).
CONNECTING_TEXT = (300, 280, 260, 55)
# The first row of the address-history popup under the main page's entry.
HISTORY_ROW = (370, 539)
PASSWORD_RETRY = (149, 172)


def page_of(image):
    """The page a picture of the main window shows: "connected", "main", "connecting" or
    "other"."""
    if image.pixel(*HEADER) == HEADER_GREY:
        return "connected"
    ring = image.pixel(*CONFIRM_RING)
    if ring == BLUE:
        return "main"
    # No confirm button (a hovered one is another blue), and the dark text in the middle.
    x, y, w, h = CONNECTING_TEXT
    if ring == WHITE and image.crop(x, y, w, h).count(lambda p: sum(p) < 200) > 100:
        return "connecting"
    return "other"


def row_listed(image):
    """Whether a picture of the main window shows the list page with one receiver's row and
    its Connect button drawn."""
    x, y, w, h = ROW_CONNECT_TEXT
    return separator_rows(image) == 1 and image.crop(x, y, w, h).count(lambda p: sum(p) < 300) > 30


def full_screen_offered(image):
    """Whether the connected page's header shows the full-screen button."""
    return any(image.pixel(x, FULL_BUTTON[1]) == WHITE
               for x in range(FULL_BUTTON[0] - 12, FULL_BUTTON[0] + 13, 2))


def server_info(name="Room-1", feature="100000", **extra):
    return dict({"name": name, "feature": feature}, **extra)


def control(**extra):
    return dict({"heartbeat": "on"}, **extra)


class ConnectingTest(RigTestCase):
    @classmethod
    def setUpClass(cls):
        # openbox on the display: clicks give the keyboard focus as on a desktop.
        cls.rig = Rig(window_manager=True).__enter__()

    def setUp(self):
        self.home = self.rig.home()
        # No first-run prompt over the window; invitations are answered at once.
        write_settings(os.path.join(self.home.app_data, "settings.ini"),
                       settings_keys({("other", "first_time_run"): "0"}))

    # ---- helpers ---------------------------------------------------------------------

    def start(self, **options):
        """The run ends with the test at the latest; a case of several ends its own:
        "with self.start():"."""
        self.run_ = self.rig.start(self.home, **options)
        self.addCleanup(self.run_.__exit__, None, None, None)
        wid, _, (x, y, w, h) = self.run_.main_window()
        self.origin = (x, y)
        self.wid = wid
        return self.run_

    def click(self, x, y):
        # Off the widget once the click has reached the window: a hovered button shows another
        # picture, and what is typed next must come after the click.
        click_and_leave(self.rig.display_env, (x, y), self.at(NEUTRAL))

    def at(self, point):
        return self.origin[0] + point[0], self.origin[1] + point[1]

    def type_and_confirm(self, text):
        # Keys go to the window holding the X input focus.
        xdotool(self.rig.display_env, "windowfocus", "--sync", self.wid)
        self.click(*self.at(ENTRY))
        xdotool(self.rig.display_env, "key", "ctrl+a", "BackSpace")
        xdotool(self.rig.display_env, "type", "--delay", "30", text)
        self.click(*self.at(CONFIRM))

    def shot(self, name=None):
        """The main window as it is on screen now; saved for review when named."""
        image = self.rig.screenshot(window=self.wid)
        if name:
            os.makedirs(SHOTS, exist_ok=True)
            image.save(os.path.join(SHOTS, name + ".png"))
        return image

    def page(self):
        return page_of(self.shot())

    def wait_page(self, page, timeout=15.0):
        return procs.wait_for(lambda: self.page() == page or None, timeout,
                              what=f"the {page} page")

    def wait_row(self, name):
        """Waits until the list page shows the discovered receiver's row, whose Connect button
        is then where a click finds it; the screen is kept as name."""
        procs.wait_for(lambda: row_listed(self.shot()), 10, interval=0.3, what="the receiver's row")
        self.shot(name)

    def settings(self):
        return read_settings(os.path.join(self.home.app_data, "settings.ini"))

    def pincodes(self):
        out = subprocess.run([PINCODE_PROBE, "--ip", RECEIVER, "--local", THIS_PC],
                             capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        return dict(line.split(" ", 1) for line in out.stdout.split("\n") if line)

    def windows_named(self, name):
        return [w for w in self.run_.windows() if w[1] == name]

    def assert_no_secret(self, *secrets):
        text = self.run_.log() + self.run_.stderr()
        for secret in secrets:
            self.assertNotIn(secret, text)

    def queries_after(self, receiver, t):
        return [e for e in receiver.events("discovery", "query") if e["t"] > t]

    # ---- the main road ---------------------------------------------------------------

    def test_connect_by_typed_address_and_pincodes(self):
        codes = self.pincodes()
        script = {"command_port": server_info(), "control": control()}
        with FakeReceiver(script, self.rig.pair) as receiver:
            self.start()
            for label, text in (("address", RECEIVER), ("letters8", codes["letters8"]),
                                ("digits6", codes["digits6"])):
                with self.subTest(label):
                    before = len(receiver.events("control", "connect"))
                    self.type_and_confirm(text)
                    receiver.wait_event("control", "connect", count=before + 1)
                    self.wait_page("connected")
                    self.shot("connected-" + label)
                    # Disconnect: the receiver hears it and the window returns to its entry.
                    self.click(*self.at(DISCONNECT))
                    procs.wait_for(lambda: any('"disconnect"' in e["text"]
                                               for e in receiver.events("control", "line")[before:]),
                                   10, what="the disconnect message")
                    self.wait_page("main")
            # A row of the address history: the entry's popup offers the typed address.
            before = len(receiver.events("control", "connect"))
            env = self.rig.display_env
            xdotool(env, "windowfocus", "--sync", self.wid)
            self.click(*self.at(ENTRY))
            xdotool(env, "key", "ctrl+a", "BackSpace", "Tab")
            self.click(*self.at(ENTRY))
            time.sleep(0.5)
            self.shot("history-popup")
            self.click(*self.at(HISTORY_ROW))
            receiver.wait_event("control", "connect", count=before + 1)
            self.wait_page("connected")
            self.click(*self.at(DISCONNECT))
            self.wait_page("main")

            requests = receiver.events("command_port", "request")
            self.assertEqual([r["keyword"] for r in requests], ["getServerInfo"] * 4)
            settings = self.settings()
            self.assertEqual(settings[("history_device1", "ip")], RECEIVER)
            self.assertEqual(settings[("history_device1", "name")], "Room-1")
            self.assertEqual(settings[("history_device4", "ip")], RECEIVER)
            # Only addresses go into the address history, not the pincodes; the same
            # address is kept once.
            self.assertEqual(settings[("other", "ipConnectData")].count(RECEIVER), 1)
            self.run_.stop()
            self.assert_no_secret(codes["letters8"], codes["digits6"])

    def test_connect_from_discovered_row(self):
        # The receiver keeps sending its discovery reply, asked or not: batches go on
        # arriving around and after the connection.
        script = {"discovery": {"name": "Room-1", "feature": "100000", "push_every_s": 1},
                  "command_port": server_info(), "control": control()}
        with FakeReceiver(script, self.rig.pair) as receiver:
            self.start()
            self.wait_row("list-page")
            self.click(*self.at(ROW_CONNECT))
            receiver.wait_event("control", "connect")
            self.wait_page("connected")
            # Later batches never take the window off the connected page: the receiver goes
            # on sending after the page was seen, however long a busy machine took.
            connected = time.time()
            procs.wait_for(lambda: len([e for e in receiver.events("discovery", "reply")
                                        if e["pushed"] and e["t"] > connected]) >= 3, 5,
                           what="3 more replies from the receiver after the connection")
            self.assertEqual(self.page(), "connected")
            # A listed receiver needs no server information.
            self.assertFalse(receiver.events("command_port", "request"))
            settings = self.settings()
            self.assertEqual(settings[("history_device1", "ip")], RECEIVER)
            self.assertEqual(settings[("history_device1", "name")], "Room-1")
            self.run_.stop()

    def test_goodbye_on_leaving(self):
        with FakeReceiver({"command_port": server_info(), "control": control()},
                          self.rig.pair) as receiver:
            self.start()
            self.type_and_confirm(RECEIVER)
            self.wait_page("connected")
            self.assertEqual(self.run_.stop(), 0)
            lines = [e["text"] for e in receiver.events("control", "line")]
            self.assertTrue(any('"disconnect"' in line for line in lines), lines[-5:])
            # An orderly close: no reset over unread data.
            closed = receiver.wait_event("control", "closed")
            self.assertEqual((closed[-1]["by"], closed[-1].get("how")), ("client", "fin"))

    # ---- connection history ----------------------------------------------------------

    def history(self):
        """(ip, name, time) of the ten history slots in settings.ini."""
        settings = self.settings()
        return [tuple(settings.get((f"history_device{n}", key), "") for key in ("ip", "name", "time"))
                for n in range(1, 11)]

    def connect_by_address(self, receiver):
        before = len(receiver.events("control", "connect"))
        self.type_and_confirm(RECEIVER)
        receiver.wait_event("control", "connect", count=before + 1)
        self.wait_page("connected")

    def history_page(self, shot):
        """The texts of the history page's rows as the program's window builds them from this
        home's settings (face_probe brings the page up); the screen is kept as shot."""
        proc = self.rig.pair.popen("pc", [FACE_PROBE, "--show", "history", "--seconds", "30"],
                                   env=self.rig.env(self.home), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        try:
            report = read_ready(proc, 30)
            os.makedirs(SHOTS, exist_ok=True)
            self.rig.screenshot().save(os.path.join(SHOTS, shot + ".png"))
        finally:
            procs.stop(proc)
            proc.stdout.close()
            proc.stderr.close()
        return [(w["name"], w["text"]) for w in report["widgets"]
                if w["name"] in ("client_name", "client_ip")]

    def test_history_survives_restarts(self):
        # Two runs, one connection each: two slots, and the history page shows both.
        for name in ("Room-A", "Room-B"):
            with FakeReceiver({"command_port": server_info(name=name), "control": control()},
                              self.rig.pair) as receiver:
                self.start()
                self.connect_by_address(receiver)
                self.assertEqual(self.run_.stop(), 0)
            # The next entry carries a later time stamp (whole seconds).
            time.sleep(1.1)
        two = self.history()
        self.assertEqual([slot[:2] for slot in two[:2]], [(RECEIVER, "Room-A"), (RECEIVER, "Room-B")])
        self.assertEqual(two[2:], [("", "", "")] * 8)
        self.assertEqual(self.history_page("history-after-two-runs"),
                         [("client_name", "Room-A"), ("client_ip", RECEIVER),
                          ("client_name", "Room-B"), ("client_ip", RECEIVER)])

        # A third run: eight connections fill the free slots; the one after them replaces
        # only the oldest entry, the first run's.
        with FakeReceiver({"command_port": server_info(name="Room-C"), "control": control()},
                          self.rig.pair) as receiver:
            self.start()
            for _ in range(8):
                self.connect_by_address(receiver)
                self.click(*self.at(DISCONNECT))
                self.wait_page("main")
            full = self.history()
            self.assertEqual(full[:2], two[:2])
            self.assertEqual([slot[:2] for slot in full[2:]], [(RECEIVER, "Room-C")] * 8)
            # Eight quick connections can all fall within one second; the ninth must come
            # in a later second to carry a later stamp.
            time.sleep(1.1)
            self.connect_by_address(receiver)
            after = self.history()
            self.assertEqual(after[1:], full[1:])
            self.assertEqual(after[0][:2], (RECEIVER, "Room-C"))
            self.assertGreater(after[0][2], max(slot[2] for slot in full))
            self.assertEqual(self.run_.stop(), 0)

    # ---- a receiver's name of any length ---------------------------------------------

    def test_long_receiver_name(self):
        """A receiver named with 5000 characters (discovery, server information, then the
        control channel's "deviceName"): the window keeps its size and the header its
        picture right of the name's room; the name is elided; the buttons still work."""
        listed, renamed = "N" * 5000, "Room " * 1000
        script = {"discovery": {"name": listed, "feature": "100000", "push_every_s": 1},
                  "command_port": server_info(name=listed),
                  "control": control(pushes=[{"at": 2.0, "cue": "connected", "lines": [{"deviceName": renamed}]}])}
        with FakeReceiver(script, self.rig.pair) as receiver:
            self.start()
            self.wait_row("long-name-list")
            self.assertEqual(self.run_.main_window()[2][2:], WINDOW)
            self.click(*self.at(ROW_CONNECT))
            receiver.wait_event("control", "connect")
            self.wait_page("connected")
            # The new name comes once the test has seen the listed one in the header, and is
            # looked at once it is drawn there.
            listed_header = self.shot().crop(*HEADER_NAME).data
            receiver.cue("connected")
            procs.wait_for(lambda: "Server device  Name change" in self.run_.stderr() or None, 10,
                           what="the receiver's new name")
            procs.wait_for(lambda: self.shot().crop(*HEADER_NAME).data != listed_header, 10,
                           interval=0.3, what="the new name in the header")
            for name in ("long-name-connected",):
                image = self.shot(name)
                # Every window of the program keeps its size; xdotool sees no other one.
                self.assertEqual([w[2][2:] for w in self.run_.windows()], [WINDOW])
                # The name stops short of the header's buttons: the gap before them is bare.
                x0, y0, x1, y1 = HEADER_GAP
                self.assertEqual(set(image.crop(x0, y0, x1 - x0, y1 - y0).colours()), {HEADER_GREY})
                # Text was drawn where the name begins.
                self.assertGreater(len(image.crop(140, 55, 200, 15).colours()), 2)
            # Clicks land where the picture shows the buttons.
            self.click(*self.at(DISCONNECT))
            procs.wait_for(lambda: any('"disconnect"' in e["text"] for e in receiver.events("control", "line"))
                           or None, 10, what="the disconnect message")
            self.assertEqual(self.run_.stop(), 0)
        # The history row keeps the whole name in the settings and shows it elided.
        self.assertEqual(len(self.history()[0][1]), 5000)
        rows = dict(self.history_page("long-name-history"))
        self.assertTrue(rows["client_name"].endswith("\u2026"), rows["client_name"][:80])
        self.assertLess(len(rows["client_name"]), 100)

    # ---- password --------------------------------------------------------------------

    def test_password_wrong_then_right(self):
        script = {"command_port": server_info(feature="100040", password="ZQ81WX"),
                  "control": control(), "discovery": {"name": "Room-1", "answer_queries": 0}}
        with FakeReceiver(script, self.rig.pair) as receiver:
            self.start()
            # A typed address: the password page asks; a wrong password, then the right one.
            self.type_and_confirm(RECEIVER)
            dialog = procs.wait_for(lambda: next((w for w in self.run_.windows()
                                                  if w[0] != self.wid), None), 15,
                                    what="the password dialog")
            x, y = dialog[2][:2]
            for password, expected in (("wrong1", "fail"), ("zq81wx", "success")):
                xdotool(self.rig.display_env, "windowfocus", "--sync", dialog[0])
                self.click(x + PASSWORD_ENTRY[0], y + PASSWORD_ENTRY[1])
                xdotool(self.rig.display_env, "type", "--delay", "30", password)
                xdotool(self.rig.display_env, "key", "Return")
                replies = receiver.wait_event("command_port", "reply", count=(2 if expected == "fail" else 3))
                self.assertEqual(replies[-1]["keyword"], "CHECKPASSWORD")
                if expected == "fail":
                    self.shot("password-refused")
                    # The lock page: "Please enter again" goes back to the entry.
                    time.sleep(0.5)
                    self.click(x + PASSWORD_RETRY[0], y + PASSWORD_RETRY[1])
            receiver.wait_event("control", "connect")
            self.wait_page("connected")
            xdotool(self.rig.display_env, "windowfocus", "--sync", self.wid)
            self.click(*self.at(DISCONNECT))
            self.wait_page("main")

            # A typed pincode is checked as the password without a dialog: refused, the
            # window stays on its entry and discovery runs again.
            codes = self.pincodes()
            connects = len(receiver.events("control", "connect"))
            self.type_and_confirm(codes["letters8"])
            receiver.wait_event("command_port", "reply", count=5)
            refused = time.time()
            procs.wait_for(lambda: self.queries_after(receiver, refused + 0.5) or None, 12,
                           what="discovery to resume after the refusal")
            self.assertEqual(self.page(), "main")
            self.assertEqual(len(receiver.events("control", "connect")), connects)
            self.run_.stop()
            self.assert_no_secret(codes["letters8"], "ZQ81WX", "zq81wx", "WRONG1")

    # ---- server information failures -------------------------------------------------

    def test_server_information_failures(self):
        cases = [
            ("missing", {"command_port": {"server_info_reply": '{"name":"Room-1"}'}}, 5),
            ("not-json", {"command_port": {"server_info_reply": "hello"}}, 5),
            ("late", {"command_port": server_info(reply_delay_ms=5500)}, 9.5),
            ("no-listener", {}, 9.5),
        ]
        for label, script, bound in cases:
            with self.subTest(label):
                # Discovery records the queries but finds nobody: the window stays on its entry.
                script = dict(script, discovery={"name": "Room-1", "answer_queries": 0})
                self.home = self.rig.home()
                write_settings(os.path.join(self.home.app_data, "settings.ini"),
                               settings_keys({("other", "first_time_run"): "0"}))
                # The window and the pages it shows are watched from before the confirm on:
                # the connecting page is on screen while the window waits, and goes by design.
                with FakeReceiver(script, self.rig.pair) as receiver, self.start(), \
                        WindowWatcher(self.rig.display) as watcher, \
                        screenshot.Recorder(self.rig.display, self.origin + WINDOW, page_of, fps=5) as pages:
                    confirmed = time.time()
                    self.type_and_confirm(RECEIVER)
                    error = watcher.wait_shown(lambda s: s.pid == self.run_.pid and s.window != int(self.wid)
                                               and not s.override_redirect, 15, what="the input error")
                    # Within the window's own time-outs (bound), and a busy machine's seconds.
                    waited = error.t - confirmed
                    self.assertLess(waited, bound + 10.0, f"the error after {waited:.1f} s")
                    if label == "late":
                        # The window shows that page only while it waits for the receiver.
                        waiting = [image for _, page, image in pages.seen() if page == "connecting"]
                        self.assertTrue(waiting, "the connecting page")
                        os.makedirs(SHOTS, exist_ok=True)
                        waiting[0].save(os.path.join(SHOTS, "connecting-while-waiting.png"))
                    self.shot("input-error-" + label)
                    shown = time.time()
                    procs.wait_for(lambda: self.queries_after(receiver, shown) or None, 12,
                                   what="discovery to resume")
                    self.assertFalse(receiver.events("control", "connect"))
                    self.run_.stop()

    def test_control_channel_that_does_not_answer(self):
        # The receiver offers the control channel but nothing listens on its port: the
        # attempt fails back to the entry page and discovery runs again.
        script = {"command_port": server_info(), "discovery": {"name": "Room-1", "answer_queries": 0}}
        with FakeReceiver(script, self.rig.pair) as receiver:
            self.start()
            self.type_and_confirm(RECEIVER)
            receiver.wait_event("command_port", "request")
            tried = time.time()
            self.wait_page("main", timeout=10)
            procs.wait_for(lambda: "case CAST_CONNECT_FAIL" in self.run_.log() or None, 5,
                           what="the failure in the log")
            procs.wait_for(lambda: self.queries_after(receiver, tried + 0.5) or None, 12,
                           what="discovery to resume")
            self.run_.stop()

    # ---- the receiver's pushes -------------------------------------------------------

    def test_receiver_pushes_move_the_window(self):
        # (label, control options, settings, expected page afterwards, log or standard
        # error text that shows the window acted, what the receiver must have heard)
        # Each push waits for the test to have seen the connected page: the receiver's
        # disconnect takes the window off it again, at once, however long a busy machine took
        # to get there and the test to look.
        push = lambda *lines: {"pushes": [{"at": 1.5, "cue": "connected", "lines": list(lines)}]}  # noqa: E731
        cases = [
            ("permissions", push({"castState": 1, "castMode": 1, "mirrorMode": 2, "multiScreen": 1}),
             {}, "connected", "Dealauthchoose  \"castState\" \"1\"", None),
            ("safe mode", push({"safeMode": True}), {}, "connected", "issafemode true", None),
            ("invitation accepted at once", push({"inviteCast": "Alice"}),
             {("other", "Autoaccept"): "1"}, "connected", None, '"replyCastInvite": 1'),
            # Asked, nobody answers: the prompt ends after its 10 s and says so.
            ("invitation unanswered", push({"inviteCast": "Alice"}),
             {("other", "Autoaccept"): "0"}, "connected", None, '"replyCastInvite": 2'),
            ("disconnected by the receiver", push({"disconnectClient": 1}), {}, "main",
             "case CAST_DIS_CONNECT", None),
            ("heartbeat gives up", {"heartbeat_stop_after": 2}, {}, "main",
             "case CAST_CONNECT_FAIL", None),
        ]
        for label, options, settings, page, text, heard in cases:
            with self.subTest(label):
                self.home = self.rig.home()
                keys = {("other", "first_time_run"): "0"}
                keys.update(settings)
                write_settings(os.path.join(self.home.app_data, "settings.ini"), settings_keys(keys))
                script = {"command_port": server_info(), "control": control(**options),
                          "discovery": {"name": "Room-1", "answer_queries": 0}}
                with FakeReceiver(script, self.rig.pair) as receiver, \
                        WindowWatcher(self.rig.display) as watcher, self.start():
                    self.type_and_confirm(RECEIVER)
                    self.wait_page("connected")
                    receiver.cue("connected")
                    started = time.time()
                    # The window acted on the push (the heartbeat gives up after ten
                    # unanswered beats, a second apart; the prompt after its 10 s).
                    if text:
                        procs.wait_for(lambda: text in self.run_.log() + self.run_.stderr(), 20,
                                       what=text)
                    if heard:
                        procs.wait_for(lambda: any(heard in e["text"] for e in receiver.events("control", "line")),
                                       20, what=heard)
                    if label == "invitation unanswered":
                        # The invitation prompt came up over the connected window and went.
                        self.assertTrue(watcher.shown(pid=self.run_.pid, since=started, exclude=[self.wid]))
                        procs.wait_for(lambda: len(self.run_.windows()) == 1, 5,
                                       what="the prompt to end by itself")
                    self.wait_page(page)
                    if page == "connected":
                        # Full screen and exclusive screen are offered only by "castState" 1.
                        offered = lambda: full_screen_offered(self.shot())  # noqa: E731
                        if label == "permissions":
                            procs.wait_for(offered, 5, what="the full-screen button")
                        else:
                            self.assertFalse(offered())
                    self.shot("push-" + label.replace(" ", "-"))
                    if page == "main":
                        # Back to idle: discovery runs again.
                        procs.wait_for(lambda: self.queries_after(receiver, started + 1) or None,
                                       12, what="discovery to resume")
                    self.run_.stop()

if __name__ == "__main__":
    unittest.main(verbosity=2)
