"""The whole program connected to a receiver that floods its control channel with small, valid
messages at full speed, driven and watched as a user would see it. For each kind of flood: the
window answers X pings during the flood and after it; what the user can still do during the
flood has its effect (text typed into the open rename dialog shows; under a flood of stops,
the Disconnect button disconnects; while approvals start and stop the cast, so that the window
goes away at each start, the settings menu opens once the user has brought the window back); a
few seconds after it the GUI thread is idle again; memory 15 s after the flood is where it
was; the log grows by a bounded amount; the connection stays up (the receiver's heartbeat
replies are not lost behind the flood); what the window ends up with is what the receiver sent
last (both request buttons, each following the last "castState" that concerns it); a prompt
that every line shows again is put on screen once, not once per line; SIGTERM in the middle of
a flood ends the program at once and cleanly.

The floods: new names; permission flips (each key in turn, runs of state); names and flips
while sharing the screen; flips of name, castMode and castState each followed by an event
line, so that no two state lines are next to each other; denials while sharing in request
mode (each {"replyCastRequest":0} shows the refusal); refusals and time-outs alternating while
sharing (each line another message: the prompt stays on screen, its text changes once a
turn), with a "stopCast" sent once 3 s in, which ends the cast in its turn, before the lines
sent after it are handled, and as 2000 lines in one write; approvals and refusals alternating
while sharing (on a busy machine for as long as the user's step takes); stops of the cast.

Run with -V for the figures of each flood (lines sent, pings, GUI time, memory, log, ...)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import windowwatch  # noqa: E402
from tvcprogram import BUILD, CASTS_ALLOCATOR, NEUTRAL, ProgramTestCase, xdotool  # noqa: E402
from rig import procs, xwatch  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402

RECEIVER = "198.18.0.2"
SHOTS = os.path.join(BUILD, "tests", "artifacts", "control_flood")
AUDIO_PORT = 51100
FLOOD_SECONDS = 8
# The user's step begins this far into a flood, and has this long (times the rig's
# slowdown) to take effect. A flood whose approvals start and stop the cast gives the user
# the window back only between a stop and the next start (on a machine with 16 CPU hogs
# and the suite beside them, a tenth of a second now and then), so it lasts as long as the
# step needs (up to the longer limit), and at least FLOOD_SECONDS.
STEP_FROM_S = 1.5
MENU_STEP_SECONDS = 15
STEP_DONE = "step_done"
# How long the window is watched after a flood, and the stretch of it in which the GUI
# thread must be idle again.
AFTER_SECONDS = 15
IDLE_FROM, IDLE_TO = 10, 15
# A loaded machine (a load of 30 on 8 cores) answers a quiet window's ping in about 0.1 s; a
# turn of the event loop is bounded, so the window answers within a few turns whatever the
# flood. A ping that waits longer than this the window did not answer in time.
PING_BOUND_S = 1.5
PING_GIVE_UP_S = 10
# Window-relative points of the form at 860 x 640: the settings button, the share button and
# the disconnect button.
SETTINGS = (36, 598)
SHARE = (252, 447)
DISCONNECT = (805, 58)
# The connected page's grey header holds a row of white squares at its right: exclusive,
# full screen, disconnect, each shown or not. Where each sits depends on the captions' widths
# (the font, the state's caption), so they are found: a row crossing all squares above their
# icons, the span of the row they lie in, and the rows their icons take.
HEADER_SQUARES_Y = 45
HEADER_SQUARES_X = (430, 860)
HEADER_ICONS_Y = (45, 78)
SQUARE_WIDTHS = range(16, 49)
WHITE = (255, 255, 255)
# The rename dialog (300 x 320): its name field, relative to the dialog.
NAME_FIELD = (30, 188, 240, 36)
# The rename dialog's size (its form's, fixed).
RENAME_DIALOG = (300, 320)
# The prompt dialog's size on the rig's 1920-pixel-wide screen (0.182 of it is less than its form's 350).
PROMPT_SIZE = [350, 200]

NAMES = [{"deviceName": "Room {n}"}]
# Each permission word in turn, each time to another value.
FLIPS = [{"castMode": 2}, {"safeMode": True}, {"mirrorMode": 3}, {"castState": 1},
         {"castMode": 1}, {"safeMode": False}, {"mirrorMode": 1}, {"castState": 0}]
# A name between any two flips.
MIXED = [line for flip in FLIPS for line in (NAMES[0], flip)]
# An event that changes nothing: no invitation is open. After every state line, so that no
# state line meets another.
NOTHING = {"cancelCastInvite": 1}
# castState 2 moves only the full-screen button and 3 only the exclusive one: after a run the
# two buttons may show what different lines asked for.
FLIPS_WITH_EVENTS = [line for flip in ({"deviceName": "Room {n}"}, {"castMode": 2}, {"castState": 1},
                                       {"castMode": 1}, {"castState": 2}, {"deviceName": "Hall {n}"},
                                       {"castState": 3}, {"castState": 0}, {"castState": 2})
                     for line in (flip, NOTHING)]
# castMode 2: the share button asks, the receiver approves, then refuses again and again.
DENIALS = [{"replyCastRequest": 0}]
# ...or alternates its answers, each line another message (or none) on the prompt.
REFUSED_TIMED_OUT = [{"replyCastRequest": 0}, {"replyCastRequest": 2}]
APPROVED_REFUSED = [{"replyCastRequest": 1}, {"replyCastRequest": 0}]
# A stop that the receiver sends once, this far into a flood, and a new name some lines of
# the flood later (more than one read of the channel takes, so that the stop, which ends the
# handling of its own read, cannot skip it): the stop must act before the name is handled.
STOP_AT_S = 3
AFTER_STOP_LINES = 2000
AFTER_STOP_NAME = "Room after the stop"
# A stop of the cast in every line: each read of the channel stops it once.
STOPS = [{"stopCast": 1}]

BURST_LINE = re.compile(r'after a burst of received messages: name "(?P<deviceName>[^"]*)" castMode '
                        r'"(?P<castMode>[^"]*)" mirrorMode "(?P<mirrorMode>[^"]*)" castState "(?P<castState>[^"]*)"'
                        r'.* safeMode (?P<safeMode>\w+)')


def flood_limit(user_step):
    """The longest a flood lasts: its usual length, or, for the user's step that waits for
    the screen to hold still, as long as that step may take on a busy machine."""
    if user_step == "menu":
        return STEP_FROM_S + procs.patient(MENU_STEP_SECONDS) + FLOOD_SECONDS
    return FLOOD_SECONDS


def header_buttons(image):
    """Which of the header's buttons a picture of the connected page shows: (full-screen,
    exclusive). A square is told by its icon: the disconnect button's is red; the exclusive
    one's lock crosses the square's middle column (its shackle, body and keyhole), the
    full-screen one's four corners leave it white."""
    squares, start = [], None
    for x in range(HEADER_SQUARES_X[0], HEADER_SQUARES_X[1] + 1):
        white = x < HEADER_SQUARES_X[1] and image.pixel(x, HEADER_SQUARES_Y) == WHITE
        if white and start is None:
            start = x
        elif not white and start is not None:
            if x - start in SQUARE_WIDTHS:
                squares.append((start, x))
            start = None
    full = exclusive = False
    for left, right in squares:
        icon = image.crop(left, HEADER_ICONS_Y[0], right - left, HEADER_ICONS_Y[1] - HEADER_ICONS_Y[0])
        if icon.count(lambda p: p[0] > 180 and p[1] < 120 and p[2] < 120) > 20:
            continue  # disconnect
        middle = (left + right) // 2
        dark = sum(1 for y in range(*HEADER_ICONS_Y) if sum(image.pixel(middle, y)) < 600)
        if dark >= 6:
            exclusive = True
        else:
            full = True
    return full, exclusive


def last_sent(lines, count):
    """The value of each state key in the last of count flood lines that held it, as the
    program traces it (texts, "true"/"false")."""
    state = {}
    for i in range(max(0, count - len(lines)), count):
        for key, value in lines[i % len(lines)].items():
            if key not in BURST_LINE.groupindex:
                continue  # an event, not state
            if isinstance(value, bool):
                value = "true" if value else "false"
            state[key] = str(value).replace("{n}", str(i))
    return state


def buttons_shown(lines, count):
    """(full-screen button shown, exclusive button shown) after count flood lines: each
    button follows the last "castState" that concerns it (1 shows both, 2 the full-screen
    one, 3 the exclusive one, anything else hides both); before the flood both show (1)."""
    full = exclusive = None
    for i in range(count - 1, max(-1, count - 1 - 2 * len(lines)), -1):
        state = lines[i % len(lines)].get("castState")
        if state is None:
            continue
        if full is None and state in (1, 2):
            full = True
        if exclusive is None and state in (1, 3):
            exclusive = True
        if state not in (1, 2, 3):
            full = False if full is None else full
            exclusive = False if exclusive is None else exclusive
        if full is not None and exclusive is not None:
            break
    return full is not False, exclusive is not False


class Pinger:
    """Pings the window over and over from a thread of the test: [(wall-clock time of the
    ping, seconds to the answer or None when none came within PING_GIVE_UP_S)]."""

    def __init__(self, env, window):
        self.env, self.window = env, window
        self.pings = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            sent = time.time()
            self.pings.append((sent, windowwatch.ping(self.env, self.window, timeout=PING_GIVE_UP_S)))
            self._stop.wait(0.1)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(timeout=PING_GIVE_UP_S + 5)

    def worst(self, since, until):
        """The longest answer of the pings sent in [since, until), PING_GIVE_UP_S for one
        that got none, and how many there were."""
        times = [PING_GIVE_UP_S if s is None else s for t, s in list(self.pings) if since <= t < until]
        return (round(max(times), 3) if times else None), len(times)


class ControlFloodTest(ProgramTestCase):
    window_manager = True

    def start_afresh(self):
        # The memory check below counts what the program keeps (CASTS_ALLOCATOR).
        self.new_home()
        return self.start(extra=CASTS_ALLOCATOR)

    def script(self, lines, sharing, cast_mode, shape, user_step):
        tmp = tempfile.mkdtemp(prefix="tvc-flood-")
        self.addCleanup(shutil.rmtree, tmp, True)
        flood = {"lines": lines, "seconds": FLOOD_SECONDS}
        if user_step == "menu":
            flood = {"lines": lines, "seconds": flood_limit(user_step), "end_cue": STEP_DONE}
        if shape == "one write":
            flood = {"lines": lines, "count": 2000}
        elif shape == "stop inside":
            flood["insert"] = [{"at": STOP_AT_S, "lines": [{"stopCast": 1}]},
                               {"after_lines": AFTER_STOP_LINES, "lines": [{"deviceName": AFTER_STOP_NAME}]}]
        script = {
            "command_port": {"name": "Room-1", "feature": "100000"},
            "control": {"heartbeat": "on", "pushes": [
                {"at": 0.3, "lines": [{"castMode": cast_mode, "castState": 1, "multiScreen": 1, "mirrorMode": 1}]},
                {"at": 0.5, "cue": "flood", "flood": flood},
                {"at": 0.6, "cue": "last", "flood": {"lines": lines, "seconds": FLOOD_SECONDS}}],
                # castMode 2: the share button asks first, and the receiver approves.
                "replies": [{"key": "requestCast", "lines": [{"replyCastRequest": 1}]}]},
        }
        if sharing:
            script.update({
                "rtsp": {"audio_data_port": AUDIO_PORT, "audio_control_port": AUDIO_PORT + 1},
                "video": {"dump": os.path.join(tmp, "video.h264")},
                "audio": {"port": AUDIO_PORT}, "reverse_control": {}, "mirror_state": {}})
        return script

    def open_rename_dialog(self):
        """The settings menu's first entry; returns the screen region of the dialog's name field."""
        xdotool(self.env, "windowactivate", "--sync", self.wid)
        self.click(SETTINGS)
        time.sleep(0.5)
        xdotool(self.env, "key", "Down", "Return")
        # Counting the windows before would not do: on a busy machine the main window may not
        # be mapped yet when they are counted.
        dialog = procs.wait_for(lambda: next((w for w in self.run_.windows() if w[0] != self.wid
                                              and w[2][2:] == RENAME_DIALOG), None), 15, what="the rename dialog")
        x, y = dialog[2][:2]
        return (x + NAME_FIELD[0], y + NAME_FIELD[1], NAME_FIELD[2], NAME_FIELD[3])

    def output_bytes(self):
        return sum(os.path.getsize(p) for p in (self.run_.stderr_path, self.run_.log_path) if os.path.exists(p))

    def burst_state(self):
        found = BURST_LINE.findall(self.run_.stderr())
        return dict(zip(("deviceName", "castMode", "mirrorMode", "castState", "safeMode"), found[-1])) if found else None

    def type_during_flood(self, field):
        """What the user does during most floods: types into the rename dialog's name field.
        Whether the text showed before the flood ended, and after how long."""
        typing = time.time()
        typed = windowwatch.typed_text_delay(self.rig.display, self.rig.display_env, field, "WWW", timeout=5,
                                             least_pixels=100)
        return {"typed text after s": typed and round(typed, 2), "user's step": typed is not None,
                "user's step at": typed is not None and typing + typed}

    def open_menu_during_flood(self, watcher):
        """What the user does while the flood's approvals start and stop the cast, the window
        going away at each start with whatever it shows (keys typed meanwhile reach nothing):
        brings the window back, as from the task bar, and opens the settings menu, again when
        the window went away first. Whether the menu showed (nothing but the user opens it),
        and when the user clicked for it; it is closed again."""
        deadline = time.monotonic() + procs.patient(MENU_STEP_SECONDS)
        while time.monotonic() < deadline:
            clicked = time.time()
            # The window back and the click in one go, as a user's hand does it: on a busy
            # machine a separate look whether the window is back can come a cast start too
            # late. The click is relative to the window as it is now, wherever the window
            # manager put it back.
            try:
                xdotool(self.env, "windowactivate", "--sync", self.wid, "mousemove", "--window", self.wid,
                        *map(str, SETTINGS), "click", "1", timeout=procs.patient(1))
            except subprocess.TimeoutExpired:
                continue  # the window went away again before it was back
            xdotool(self.env, "mousemove", *map(str, self.at(NEUTRAL)))
            try:
                # The menu is a pop-up: only the window watcher sees it. (The wait is given as
                # an idle machine needs it: the watcher stretches it for a busy one.)
                watcher.wait_shown(lambda s: s.pid == self.run_.pid and s.override_redirect and s.t >= clicked,
                                   0.25, what="the settings menu")
            except TimeoutError:
                continue  # the window went away again before the click, or a refusal held it
            xdotool(self.env, "key", "Escape")
            return {"user's step": True, "user's step at": clicked}
        return {"user's step": False, "user's step at": False}

    def dismiss_during_flood(self, watcher):
        """What the user can do while every line of the flood refuses a request again: press
        OK on the refusal. Whether the prompt went off the screen after that, and when."""
        shown = watcher.wait_shown(lambda s: s.pid == self.run_.pid and s.size == PROMPT_SIZE, 5,
                                   what="the refusal")
        geometry = xdotool(self.env, "getwindowgeometry", "--shell", str(shown.window)).stdout
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        x, y, width, height = (int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        pressed = time.time()
        # The OK button: the middle of the row at 135 to 175 of the form's 200 parts of height.
        xdotool(self.env, "mousemove", "--sync", str(x + width // 2), str(y + height * 155 // 200), "click", "1")
        try:
            gone = procs.wait_for(lambda: next((e for e in watcher.events() if e.event == "unmap"
                                                and e.window == shown.window and e.t >= pressed), None), 5,
                                  what="the refusal to go")
        except TimeoutError:
            return {"user's step": False, "user's step at": False}
        return {"user's step": True, "user's step at": gone.t}

    def disconnect_during_flood(self, receiver):
        """What the user does during a flood of stops (each of which brings the connected
        page back and clears the entry page's field): disconnects. Whether the receiver got
        the goodbye, and when the user asked for it (the flood ends with the connection)."""
        clicked = time.time()
        self.click(DISCONNECT)
        try:
            procs.wait_for(lambda: any('"disconnect"' in e["text"] for e in receiver.events("control", "line")), 5,
                           what="the goodbye at the receiver")
        except TimeoutError:
            return {"user's step": False, "user's step at": False}
        return {"user's step": True, "user's step at": clicked}

    def stop_acted(self, receiver):
        """Seconds from the stop the receiver sent inside the flood to the cast's end at its
        cast port (TEARDOWN), or None when the cast did not end; whether that end came while
        the flood still went on (how soon is the machine's: a busy one reads the flood's tail
        long after); and whether the channel acted on the stop before it handled the name sent
        after it: its trace of the stop comes before that of the name on standard error, where
        the channel writes both as it handles their lines, and the window acts on the stop (the
        cast silenced, its end begun) before the channel goes on to the next line."""
        inserted = receiver.events("control", "flood_insert")
        if not inserted:
            return None, False, False
        ended = [r["t"] for r in receiver.events("rtsp", "request") if r["method"] == "TEARDOWN"
                 and r["t"] >= inserted[0]["t"]]
        flood_end = [e["t"] for e in receiver.events("control", "flood")]
        during = bool(ended and flood_end and ended[0] < flood_end[0])
        said = self.run_.stderr()
        stop, name = said.find("MIRROR_STOP_CONNECT"), said.find(AFTER_STOP_NAME)
        return (round(ended[0] - inserted[0]["t"], 2) if ended else None), during, 0 <= stop < name

    def flood(self, receiver, lines, user_step):
        """Floods once, the user doing user_step meanwhile; returns the figures."""
        field = self.open_rename_dialog() if user_step == "type" else None
        pid = self.run_.pid
        rss, output = procs.status_kb(pid, "VmRSS"), self.output_bytes()
        with xwatch.WindowWatcher(self.rig.display) as watcher, Pinger(self.env, self.wid) as pinger:
            began_wall, began, used = time.time(), time.monotonic(), procs.thread_cpu_seconds(pid)
            receiver.cue("flood")
            time.sleep(STEP_FROM_S)
            if user_step == "type":
                figures = self.type_during_flood(field)
            elif user_step == "menu":
                figures = self.open_menu_during_flood(watcher)
            elif user_step == "dismiss":
                figures = self.dismiss_during_flood(watcher)
            else:
                figures = self.disconnect_during_flood(receiver)
            if user_step == "menu":
                time.sleep(max(0.0, began + FLOOD_SECONDS - time.monotonic()))
                receiver.cue(STEP_DONE)
            flood = receiver.wait_event("control", "flood", timeout=flood_limit(user_step) + 5)[0]
            ended = time.monotonic() - (time.time() - flood["t"])
            busy_during = (procs.thread_cpu_seconds(pid) - used) / max(0.1, ended - began)
            # After the flood: the window keeps answering, the GUI thread becomes idle.
            time.sleep(max(0.0, ended + IDLE_FROM - time.monotonic()))
            idle_from_cpu, idle_from = procs.thread_cpu_seconds(pid), time.monotonic()
            time.sleep(max(0.0, ended + IDLE_TO - time.monotonic()))
            busy_after = (procs.thread_cpu_seconds(pid) - idle_from_cpu) / (time.monotonic() - idle_from)
            rss_after = procs.status_kb(pid, "VmRSS")
        # A flood written at once is over for the receiver before the window has worked on
        # it: its first seconds count as during.
        worked_on = max(flood["t"], began_wall + 5)
        ping_during, pings_during = pinger.worst(began_wall, worked_on)
        ping_after, pings_after = pinger.worst(worked_on, time.time())
        prompts = [s for s in watcher.shown(pid=pid, since=began_wall) if s.size == PROMPT_SIZE]
        said = self.run_.log() + self.run_.stderr()
        figures.update({
            "lines sent": flood["lines"], "bytes sent": flood["bytes"], "flood s": flood["seconds"],
            "ping max during s": ping_during, "pings during": pings_during,
            "ping max after s": ping_after, "pings after": pings_after,
            "GUI busy during": round(busy_during, 2), f"GUI busy {IDLE_FROM}-{IDLE_TO} s after": round(busy_after, 2),
            f"RSS growth MB {AFTER_SECONDS} s after": round((rss_after - rss) / 1024, 1),
            "output growth KB": round((self.output_bytes() - output) / 1024),
            "prompt shown times": len(prompts),
            "connection up": not receiver.events("control", "closed") and "sendHeartbeat timeout" not in said,
            "user's step during the flood": figures["user's step"] and figures["user's step at"] < flood["t"],
            "expected": last_sent(lines, flood["lines"]), "buttons expected": buttons_shown(lines, flood["lines"])})
        del figures["user's step at"]
        try:
            figures["shown"] = procs.wait_for(self.burst_state, 5, what="the state traced after the burst")
        except TimeoutError:
            figures["shown"] = None
        return figures

    def test_floods(self):
        # (label, the flood's lines, whether the screen is shared meanwhile, castMode, what the
        # user does during the flood, the flood's shape: 8 s at full speed, with a stop 3 s in,
        # or 2000 lines in one write)
        cases = [("names", NAMES, False, 1, "type", "full"), ("permission flips", FLIPS, False, 1, "type", "full"),
                 ("names and flips while sharing", MIXED, True, 1, "type", "full"),
                 ("flips each followed by an event", FLIPS_WITH_EVENTS, False, 1, "type", "full"),
                 ("denials while sharing", DENIALS, True, 2, "dismiss", "full"),
                 ("refusals and time-outs alternating while sharing, a stop inside", REFUSED_TIMED_OUT, True, 2,
                  "dismiss", "stop inside"),
                 ("refusals and time-outs alternating while sharing, in one write", REFUSED_TIMED_OUT, True, 2,
                  "dismiss", "one write"),
                 ("approvals and refusals alternating while sharing", APPROVED_REFUSED, True, 2, "menu", "full"),
                 ("stops", STOPS, False, 1, "disconnect", "full")]
        for label, lines, sharing, cast_mode, user_step, shape in cases:
            # Each case ends its program, however it ends, before its receiver goes.
            with self.subTest(label), FakeReceiver(self.script(lines, sharing, cast_mode, shape, user_step),
                                                   self.rig.pair) as receiver, self.start_afresh():
                self.connect(receiver, RECEIVER)
                if sharing:
                    self.click(SHARE)
                    receiver.wait_event("video", "frame", count=30, timeout=30)
                figures = self.flood(receiver, lines, user_step)
                describes = [r["mono"] for r in receiver.events("rtsp", "request") if r["method"] == "DESCRIBE"]
                figures["casts asked"] = len(describes)
                figures["casts asked over s"] = round(describes[-1] - describes[0], 2) if describes else 0
                if shape == "stop inside":
                    (figures["stop acted after s"], figures["stop acted during the flood"],
                     figures["stop acted before the lines after it"]) = self.stop_acted(receiver)
                image = self.rig.screenshot(window=self.wid)
                os.makedirs(SHOTS, exist_ok=True)
                image.save(os.path.join(SHOTS, label.replace(" ", "-") + ".png"))
                buttons = header_buttons(image)
                if user_step != "disconnect":
                    # SIGTERM in the middle of the next flood.
                    receiver.cue("last")
                    time.sleep(1.5)
                figures["SIGTERM to exit s"], status = windowwatch.seconds_to_exit(self.run_)
                figures["SIGTERM to exit s"] = round(figures["SIGTERM to exit s"], 2)
                print(label, figures, flush=True)

                # A flood in one write is over for the receiver at once; the window works on it
                # for a while, and the user's step only has to have its effect.
                self.assertTrue(figures["user's step during the flood"] if shape != "one write"
                                else figures["user's step"], figures)
                self.assertLess(figures["ping max during s"], PING_BOUND_S, figures)
                self.assertLess(figures["ping max after s"], PING_BOUND_S, figures)
                self.assertLess(figures[f"GUI busy {IDLE_FROM}-{IDLE_TO} s after"], 0.25, figures)
                # Approvals start and stop the cast (a start at most once a second), the last one
                # perhaps leaving a cast running: with two allocator pools, seen 17 to 42 MB
                # after floods of 8 to 20 s on a busy machine, 37 MB after 70 s.
                answers = {line.get("replyCastRequest") for line in lines} - {None}
                if 1 in answers:
                    # The window launches a cast at most once a second, however fast approvals
                    # come: the receiver is asked for one (DESCRIBE) about a second apart at the
                    # least over the flood. Timed at the receiver, where a launch's DESCRIBE comes
                    # a little later on a busy machine: four fifths of the seconds, less half a
                    # second, must be there.
                    self.assertGreaterEqual(len(describes), 3, figures)
                    self.assertGreaterEqual(figures["casts asked over s"], 0.8 * (len(describes) - 1) - 0.5, figures)
                self.assertLess(figures[f"RSS growth MB {AFTER_SECONDS} s after"], 64 if 1 in answers else 10,
                                figures)
                # A line or two per cast: a flood that lasts longer may log more.
                self.assertLess(figures["output growth KB"], 512 * max(1.0, figures["flood s"] / FLOOD_SECONDS),
                                figures)
                # The refusal shows, goes with the user's OK and shows again with the next line;
                # a flood that hides it too may show it once per turn of the event loop.
                if 1 not in answers:
                    self.assertLessEqual(figures["prompt shown times"],
                                         2 if user_step == "dismiss" else 1 if answers else 0, figures)
                if shape == "stop inside":
                    # Acted on in its turn behind what came before it, not held until the flood
                    # is over: the cast ended, and before the lines sent after the stop were
                    # handled (when is the machine's: with a fifth of a core the window may
                    # still be working on the flood's tail after the receiver wrote its end).
                    self.assertIsNotNone(figures["stop acted after s"], figures)
                    self.assertTrue(figures["stop acted before the lines after it"], figures)
                if user_step != "disconnect":
                    self.assertTrue(figures["connection up"], figures)
                    # The state line comes after a burst whose trace lines were held back:
                    # state keys only (answers to a request are traced by the window).
                    if figures["expected"]:
                        self.assertIsNotNone(figures["shown"], figures)
                    for key, value in figures["expected"].items():
                        self.assertEqual(figures["shown"][key], value, figures)
                    if "castState" in figures["expected"]:
                        self.assertEqual(buttons, figures["buttons expected"], figures)
                self.assertEqual(status, 0, self.run_.stderr()[-2000:])
                self.assertLess(figures["SIGTERM to exit s"], 5, figures)


if __name__ == "__main__":
    unittest.main(verbosity=2)
