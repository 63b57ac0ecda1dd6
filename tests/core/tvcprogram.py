"""Runs the whole program in the rig: in the "pc" network namespace (it broadcasts
discovery as soon as it starts), on a private Xvfb, with a private home and optionally a
private PulseAudio daemon and recording fakes of external tools.

    with Rig() as rig:                      # namespaces + display, shared by several runs
    with Rig(screen=(1366, 768), window_manager=True) as rig:   # a smaller screen, openbox on it
                                            # (compositor=True: and xcompmgr)
        home = rig.home()                   # a fresh PrivateHome, removed with the rig
        run = rig.start(home, lang="C")     # waits until the event loop is about to run
        ...
        run.stop()                          # SIGTERM, bounded wait; run.returncode
        rig.screenshot(window=wid)          # rig.screenshot() for the whole screen: a
                                            # screenshot.Image, read pixel by pixel
        rig.wm.states(wid)                  # window states, with window_manager=True
"""
import configparser
import datetime
import os
import re
import signal
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from rig import netns, pointer, procs, screenshot  # noqa: E402
from rig.env import PrivateHome  # noqa: E402
from rig.wm import WindowManager  # noqa: E402
from rig.xvfb import Xvfb  # noqa: E402

BUILD = os.environ.get("TVC_BUILD_DIR", os.path.join(os.path.dirname(os.path.dirname(HERE)), "build"))
PROGRAM = os.path.join(BUILD, "tolvekcast")
VERSION = "v7.6.0312"
# The start of the banner line, written once per instance that got past the single-instance test.
BANNER_TEXT = "************************ v7.6.0312 wayland:"
# A log line's head: "[version]<level letter> yyyy-MM-dd hh:mm:ss.zzz " (local time).
LOG_TIME_STAMP = re.compile(r"\[[^\]]*\][A-Z]? (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) ")
SCREEN = (1920, 1080)
# The window's limit on a cast's start (CastStepWatch::kStepLimitMs), and the log lines that
# time it: a session's start (its worker launched, the limit counting), the start given up.
STEP_LIMIT_S = 30
SESSION_START_LINE = "startRTSP start"
GIVEN_UP_LINE = "the cast did not start within"
WINDOW = (860, 640)
# For a test that checks what memory many casts leave behind. Every cast starts threads of
# its own; glibc gives a thread that meets another in the allocator a pool of its own, kept
# after the thread ends, and once a large block was freed it keeps the next ones in its pools
# too: what a flood of casts leaves then depends on how busy the machine is (seen under 24 CPU
# hogs: 83 and 89 MB more after 12 casts, up to 52 MB with two pools, 68.7 MB with two pools
# after 8 s of approvals and refusals). With two pools and every large block mapped apart, the
# memory check counts what the program keeps (20 casts started and ended: none).
CASTS_ALLOCATOR = {"MALLOC_ARENA_MAX": "2", "MALLOC_MMAP_THRESHOLD_": "131072"}
# The system's own tools, without a version manager's shims (each of which can take seconds
# to start on a busy machine).
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


def settings_keys(overrides=None):
    """The 38 keys of a fresh settings file with their defaults, then the overrides."""
    keys = {("version", "version"): VERSION}
    for slot in range(1, 11):
        for name in ("name", "ip", "time"):
            keys[(f"history_device{slot}", name)] = ""
    keys.update({("other", "room_screen_mouse_style"): "1", ("other", "isTouchable"): "1",
                 ("other", "first_time_run"): "1", ("other", "clienname"): "",
                 ("other", "ipConnectData"): "", ("other", "rotation"): "0",
                 ("other", "Autoaccept"): "1"})
    keys.update(overrides or {})
    return keys


def read_settings(path):
    """{(section, key): value} of an INI file, keys in their own case."""
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return {(section, key): value for section in parser.sections()
            for key, value in parser.items(section)}


def write_settings(path, keys):
    """Writes {(section, key): value} in the INI form Qt reads."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    sections = {}
    for (section, key), value in keys.items():
        sections.setdefault(section, []).append(f"{key}={value}")
    with open(path, "w", encoding="utf-8") as f:
        for section, lines in sections.items():
            f.write(f"[{section}]\n" + "\n".join(lines) + "\n\n")


def host_name():
    return socket.gethostname()


# xdotool's commands that send input and take further commands after them ("type" takes all
# the words after it as its text).
INPUT_COMMANDS = {"mousemove", "mousemove_relative", "click", "mousedown", "mouseup", "key", "keydown",
                  "keyup"}


def xdotool(env, *args, timeout=10):
    # xdotool ends once it has sent its input, not once the X server has handled it, and a
    # loaded server may handle the next command's input first: a button's release after the
    # pointer has moved on, keys ahead of the click that gives their field the focus. A query
    # at the end of an input command is answered only once all that came before it is handled.
    if args and args[0] in INPUT_COMMANDS:
        args = (*args, "getmouselocation")
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True,
                          timeout=timeout)


def click_and_leave(env, point, away):
    """A left click at a screen point, the pointer resting a moment before it; then, once the
    click has reached the window, the pointer goes to the screen point away. A window manager
    holds a click on a window until it has handled it (rig.pointer): a pointer moved on before
    that releases the button elsewhere, and keys typed before it go ahead of the click."""
    xdotool(env, "mousemove", *map(str, point), "sleep", "0.1", "click", "1")
    pointer.wait_window_manager(env["DISPLAY"])
    xdotool(env, "mousemove", *map(str, away))


class Run:
    """One start of the program."""

    def __init__(self, rig, home, env, args, wrapper):
        self.rig = rig
        self.home = home
        self.env = env
        self.cwd = home.root
        self.stdout_path = os.path.join(home.root, f"stdout-{time.monotonic_ns()}.txt")
        self.stderr_path = self.stdout_path.replace("stdout-", "stderr-")
        self._out = open(self.stdout_path, "wb")
        self._err = open(self.stderr_path, "wb")
        argv = list(wrapper) + [PROGRAM] + list(args)
        # A home may hold the log of earlier runs: this run is ready when its own line
        # comes, one more than there were.
        self._markers_before = self.log().count(self._marker())
        self.started = time.monotonic()
        self.proc = rig.pair.popen("pc", argv, env=env, cwd=self.cwd, stdout=self._out,
                                   stderr=self._err)
        self.pid = self.proc.pid
        self.returncode = None

    @property
    def log_path(self):
        return os.path.join(self.home.app_data, "TolvekCastLog.txt")

    def log(self):
        # Only a regular file: a FIFO in its place (a test's) would block the reading.
        if not os.path.isfile(self.log_path):
            return ""
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def logged_at(self, text):
        """When the program logged each line that holds text, in order: the time stamps its
        log file gives them (epoch seconds), the program's own clock, which a busy machine's
        screen and the test's polling do not shift."""
        times = []
        for line in self.log().splitlines():
            stamp = LOG_TIME_STAMP.match(line)
            if stamp and text in line[stamp.end():]:
                times.append(datetime.datetime.strptime(stamp.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp())
        return times

    def start_given_up(self):
        """The log times of the cast starts the window gave up at the step's limit, and how
        long after its session's start the first one was given up, on the program's own clock
        (nan when either line is missing)."""
        given_up = self.logged_at(GIVEN_UP_LINE)
        began = [t for t in self.logged_at(SESSION_START_LINE) if given_up and t <= given_up[0]]
        return given_up, (given_up[0] - began[-1] if given_up and began else float("nan"))

    def said(self, text):
        """Whether the program logged text: in its log file, or on standard error, which
        gets every line too (and is all there is when the log cannot be written)."""
        return text in self.log() or text in self.stderr()

    def wait_ready(self, timeout=30.0):
        """Until the line written just before the event loop runs (the working folder)."""
        def ready():
            if self.proc.poll() is not None:
                raise AssertionError(f"the program ended ({self.proc.returncode}) before it was "
                                     f"ready:\n{self.stderr()[-3000:]}")
            return self.log().count(self._marker()) > self._markers_before
        procs.wait_for(ready, timeout, what="the program to reach its event loop")
        return self

    def _marker(self):
        return f'"{self.cwd}"'

    def windows(self):
        """The program's visible top-level windows: [(id, name, (x, y, w, h))]."""
        found = xdotool(self.rig.display_env, "search", "--onlyvisible", "--pid", str(self.pid))
        result = []
        for wid in found.stdout.split():
            name = xdotool(self.rig.display_env, "getwindowname", wid).stdout.rstrip("\n")
            geometry = xdotool(self.rig.display_env, "getwindowgeometry", "--shell", wid).stdout
            values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
            if not all(k in values for k in ("X", "Y", "WIDTH", "HEIGHT")):
                continue  # gone since the search (a closing dialog, seen on a busy machine)
            result.append((wid, name, tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))))
        return result

    def wait_windows(self, count, timeout=15.0):
        return procs.wait_for(lambda: (lambda w: w if len(w) >= count else None)(self.windows()),
                              timeout, what=f"{count} visible windows")

    def main_window(self):
        return next(w for w in self.wait_windows(1) if w[2][2:] == WINDOW)

    def click(self, x, y):
        """A left click at a screen position, done once it has reached the window (a window
        manager holds it until it has handled it)."""
        xdotool(self.rig.display_env, "mousemove", "--sync", str(x), str(y), "click", "1")
        pointer.wait_window_manager(self.rig.display)

    def click_in_window(self, point):
        """A left click at a point of the main window, as a user's: the pointer rests a moment
        before the click and leaves the widget after it."""
        _, _, (x, y, _, _) = self.main_window()
        click_and_leave(self.rig.display_env, (x + point[0], y + point[1]), (x + NEUTRAL[0], y + NEUTRAL[1]))

    def type_and_confirm(self, text):
        """Types text (a receiver's address or pincode) into the main window's entry and
        presses confirm."""
        xdotool(self.rig.display_env, "windowfocus", "--sync", self.main_window()[0])
        self.click_in_window(ENTRY)
        xdotool(self.rig.display_env, "type", "--delay", "30", text)
        self.click_in_window(CONFIRM)

    def wait(self, timeout=10.0):
        try:
            self.returncode = self.proc.wait(timeout=procs.patient(timeout))
        finally:
            self._close()
        return self.returncode

    def stop(self, sig=signal.SIGTERM, timeout=10.0):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.wait(timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        return self.wait()

    # "with rig.start(home) as run:" ends the run on leaving the block, however the block
    # ends: a case that failed half-way must not leave its program talking to the next
    # case's receiver, or holding its single-instance lock and sound changes.
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        try:
            self.stop()
        except subprocess.TimeoutExpired:
            self.kill()

    def _close(self):
        for f in (self._out, self._err):
            if not f.closed:
                f.close()


class Rig:
    """The namespaces and the display; homes and runs made through it are cleaned up with it."""

    def __init__(self, pulse=None, screen=SCREEN, window_manager=False, compositor=False):
        self.pulse = pulse
        self.screen = tuple(screen)
        self.window_manager = window_manager or compositor
        self.compositor = compositor
        self.pair = None
        self.display = None
        self.wm = None
        self._homes = []
        self._runs = []

    def __enter__(self):
        if not os.access(PROGRAM, os.X_OK):
            raise RuntimeError(f"{PROGRAM} is not built")
        self.pair = netns.NetnsPair().create()
        try:
            self.display = Xvfb(*self.screen).start()
            if self.window_manager:
                self.wm = WindowManager(self.display, compositor=self.compositor).start()
        except Exception:
            if self.display:
                self.display.stop()
            self.pair.destroy()
            raise
        self.display_env = self.display.env()
        return self

    def __exit__(self, *exc):
        for run in self._runs:
            if run.proc.poll() is None:
                run.proc.kill()
                run.proc.wait(timeout=10)
            run._close()
        if self.wm:
            self.wm.stop()
        self.display.stop()
        self.pair.destroy()
        for home in self._homes:
            home.cleanup()

    def screenshot(self, window=None, region=None):
        """The screen now (or one window's rectangle, or a region) as a screenshot.Image."""
        return screenshot.grab(self.display, window=window, region=region)

    def home(self):
        home = PrivateHome()
        self._homes.append(home)
        return home

    def env(self, home, lang="C", fakes=None, pulse=None, extra=None):
        env = home.env(self.display.env())
        env["PATH"] = SYSTEM_PATH
        env["LANG"] = lang
        env["LC_ALL"] = lang
        env.pop("LANGUAGE", None)
        for name in ("XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        pulse = pulse or self.pulse
        if pulse:
            env["PULSE_SERVER"] = pulse.server
        else:
            # No sound server: pactl fails at once instead of looking for one.
            env["PULSE_SERVER"] = "unix:" + os.path.join(home.root, "no-pulse")
        if fakes:
            env = fakes.env(env)
        env.update(extra or {})
        return env

    def start(self, home, args=(), wrapper=(), ready=True, **env_options):
        run = Run(self, home, self.env(home, **env_options), args, wrapper)
        self._runs.append(run)
        if ready:
            run.wait_ready()
        return run


class RigTestCase(unittest.TestCase):
    """Test cases sharing one rig (namespaces and display) for the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.rig = Rig().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.rig.__exit__(None, None, None)


# Window-relative centres of the main window's widgets at 860 x 640 that every driven test uses.
ENTRY = (420, 500)
CONFIRM = (551, 500)
NEUTRAL = (100, 300)
# The connected page's Share (the ready page) and Stop (while sharing); the window's close
# button.
SHARE = (252, 447)
STOP = (480, 447)
CLOSE = (832, 19)
# The connected page's state line ("Ready to share", "Sharing screen") and the row of its
# buttons below (Share when ready, Pause and Stop while sharing): window-relative x, y, width,
# height.
STATE_ROWS = (140, 280, 580, 200)


class ProgramTestCase(unittest.TestCase):
    """Test cases sharing one rig with a private PulseAudio (cls.pulse) for the whole class,
    each with a fresh home past the first-run prompt, driving the main window as a user
    would: start, click at window-relative points, connect by typed address."""
    window_manager = False

    @classmethod
    def setUpClass(cls):
        from rig.pulse import PulseAudio
        cls.pulse = PulseAudio().start()
        try:
            cls.rig = Rig(pulse=cls.pulse, window_manager=cls.window_manager).__enter__()
        except Exception:
            cls.pulse.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.rig.__exit__(None, None, None)
        cls.pulse.stop()

    def setUp(self):
        self.new_home()
        self.env = self.rig.display_env

    def new_home(self):
        self.home = self.rig.home()
        write_settings(os.path.join(self.home.app_data, "settings.ini"),
                       settings_keys({("other", "first_time_run"): "0"}))
        return self.home

    def start(self, ready=True, extra=None):
        """ready=False: waits for the main window instead of the log's last start-up line
        (for a run whose log cannot be written); extra: more environment for the program. The
        run ends with the test at the latest; a case of several (subTest) ends its own:
        "with self.start():"."""
        # A case that failed half-way leaves its program running: ended here, so that the
        # next start does not meet its single-instance lock or its sound changes.
        previous = getattr(self, "run_", None)
        if previous is not None and previous.proc.poll() is None:
            previous.__exit__(None, None, None)
        self.run_ = self.rig.start(self.home, pulse=self.pulse, ready=ready, extra=extra)
        self.addCleanup(self.run_.__exit__, None, None, None)
        self.wid, _, (x, y, _, _) = self.run_.main_window()
        self.origin = (x, y)
        return self.run_

    def start_afresh(self):
        """start() in a new home: one case of several, "with self.start_afresh():"."""
        self.new_home()
        return self.start()

    def at(self, point):
        return self.origin[0] + point[0], self.origin[1] + point[1]

    def state_rows(self):
        """A screenshot of the connected page's state line and buttons."""
        x, y, w, h = STATE_ROWS
        return self.rig.screenshot(region=(self.origin[0] + x, self.origin[1] + y, w, h))

    def settled_state_rows(self):
        """The state rows once two grabs in a row agree: the page as drawn, not half-way."""
        last = [self.state_rows()]

        def settled():
            now = self.state_rows()
            same = now.data == last[0].data
            last[0] = now
            return now if same else None
        return procs.wait_for(settled, 10, what="the connected page to be drawn")

    def wait_state_rows(self, shown, timeout, what):
        """Until the state rows show what they showed in the screenshot shown; the time
        (time.monotonic()) at which the first grab that found it had ended: the program drew
        it before then."""
        def found():
            same = self.state_rows().data == shown.data
            return time.monotonic() if same else None
        return procs.wait_for(found, timeout, what=what)

    def click(self, point):
        click_and_leave(self.env, self.at(point), self.at(NEUTRAL))

    def connect(self, receiver, address, permissions=("castMode",), timeout=15):
        """Types the receiver's address, confirms, and waits for the control channel, the
        named permissions in the log and the connected page."""
        xdotool(self.env, "windowfocus", "--sync", self.wid)
        self.click(ENTRY)
        xdotool(self.env, "type", "--delay", "30", address)
        self.click(CONFIRM)
        receiver.wait_event("control", "connect", timeout=timeout)
        # The window traces each permission on Qt's debug stream (standard error).
        for name in permissions:
            procs.wait_for(lambda: self.run_.said(name) or None, timeout, what=f"the {name}")
        procs.wait_for(lambda: self.run_.said("startNetworkMonitor") or None, timeout,
                       what="the connected page")
