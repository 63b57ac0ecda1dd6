"""Screenshots of the main window's pages and dialogs in the rig, in the C, Russian and
Chinese locales, on a 1920x1080 and a 1366x768 screen (openbox and a compositor on the
rig's display), written to build/screenshots/<screen>/<locale>/<view>.png.

The views come from face_probe (the real main window and dialogs, a page or dialog
selected) and from the program itself (the entry page, the first-run name prompt). Each
screenshot is checked: the front window lies on the screen, every widget that shows a
picture has one (its rectangle on the screen is not one flat colour), no widget shows a raw
text identifier, no character lacks a glyph (boxes), no label's text needs more room than the
label has, and the Russian and Chinese views show Cyrillic and CJK text.

The invitation prompt with an inviter's name of 5000 characters is shown with each usual
desktop font as the sans-serif (set as a desktop's font settings set it) and saved as
invitation-<family>.png.

The windows with a see-through margin (the reconnect countdown and the about box: a soft
shadow; the main window: a strip under its footer) are also shown on a desktop without a
compositor, then with one started and stopped while they are up, saved as
<view>-nocompositor.png, <view>-compositor-started.png and <view>-compositor-stopped.png:
without a compositor no black band edges them, with one the shadow is there again."""
import json
import os
import re
import select
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tvcprogram import BUILD, WINDOW, Rig, write_settings, settings_keys  # noqa: E402
from rig import procs, screenshot  # noqa: E402

PROBE = os.path.join(BUILD, "tests", "tools", "face_probe")
OUT = os.path.join(BUILD, "screenshots")
SCREENS = [(1920, 1080), (1366, 768)]
LOCALES = {"C": "en", "ru_RU.UTF-8": "ru", "zh_CN.UTF-8": "zh"}
VIEWS = ["mainpage", "connectedpage", "alllistpage", "connectingpage", "devicename", "Dialogpwerror",
         "DialogReconnect", "Aboutdialog"]
# The windows with a soft shadow in a see-through margin this wide around their panel.
SHADOWED = ["DialogReconnect", "Aboutdialog"]
SHADOW = 10
# The main window's see-through strip under its footer, in pixels.
STRIP = 10
# A source text shown as it is: "str_connect_same_net", "share", "ReconnectingTip01", ...
IDENTIFIER = re.compile(r"^(?:[a-z]{2,}|[A-Za-z]+_[A-Za-z0-9_]+|[A-Za-z]+Tip\d+|TextLabel)$")
SCRIPT = {"ru": re.compile("[\u0400-\u04ff]"), "zh": re.compile("[\u4e00-\u9fff]")}
# The program's title bar and pages.
BLUE = (0, 122, 255)
WHITE = (255, 255, 255)
# The families the tests that measure text run in (TVC_TEST_FONTS in cmake/Testing.cmake).
DESKTOP_FONTS = ["DejaVu Sans", "Noto Sans", "Liberation Sans"]
# What the invitation says after the inviter's name, in each table.
INVITING = {"en": " is inviting you to share screen", "ru": " приглашает вас показать свой экран",
            "zh": " 邀请您共享屏幕"}


class ProbeOutput:
    """face_probe's standard output, read line by line as it comes (a raw descriptor: a
    buffered reader may hold a line that the descriptor no longer signals)."""

    def __init__(self, stream):
        self.fd = stream.fileno()
        self.pending = b""
        self.seen = b""

    def ready(self, proc, timeout):
        """The next "ready" report, or an AssertionError with the probe's output (timeout:
        what an idle machine needs)."""
        deadline = time.monotonic() + procs.patient(timeout)
        while True:
            line = self._line(proc, deadline)
            # The mirror receiver in the window's process prints to standard output without
            # line breaks, so the report may follow its text on the same line.
            at = -1 if line is None else line.find(b"ready ")
            if at >= 0:
                return json.loads(line[at + 6:])
            if line is None or line.startswith(b"failed "):
                ended = proc.poll() is not None
                raise AssertionError(f"no report from face_probe: {(self.seen + self.pending)[-2000:]!r} "
                                     f"{proc.stderr.read()[-2000:] if ended else b''!r}")

    def _line(self, proc, deadline):
        """The next whole line; None when none comes (the probe ended, or the time is up)."""
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.fd], [], [], min(left, 0.2))
            if ready:
                chunk = os.read(self.fd, 65536)
                if not chunk:
                    return None
                self.pending += chunk
            elif proc.poll() is not None:
                return None
        line, self.pending = self.pending.split(b"\n", 1)
        self.seen = (self.seen + line + b"\n")[-4000:]
        return line


def read_ready(proc, timeout):
    """The probe's "ready" report, or an AssertionError with its output (timeout: what an
    idle machine needs)."""
    return ProbeOutput(proc.stdout).ready(proc, timeout)


class Views:
    """One face_probe showing views one after another in the same window, as the test names
    them (a start per view would cost more than the views do): `show(view)` -> its report."""

    def __init__(self, rig, home, lang, args=(), extra=None):
        self.locale = LOCALES[lang]
        # A bound for its life only: the test ends it when it is done with it.
        self.proc = rig.pair.popen("pc", [PROBE, "--views", *args, "--seconds", "3600"],
                                   env=rig.env(home, lang=lang, extra=extra), stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.output = ProbeOutput(self.proc.stdout)

    def show(self, view):
        self.proc.stdin.write(view.encode() + b"\n")
        self.proc.stdin.flush()
        return self.output.ready(self.proc, 30)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        procs.stop(self.proc)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            stream.close()


def shown_on_screen(rig, shot, report):
    """Whether the screen shows what the front window holds: a compositor draws it there some
    time after the window has it, and until then the screen shows the last view. Its opaque
    pixels, sampled, all but a moving picture's (the busy animation)."""
    x, y, w, h = report["widgets"][0]["rect"]
    try:
        own, alpha = screenshot.window_contents(rig.display, int(report["window"]), (w, h))
    except RuntimeError:
        return False
    compared = same = 0
    for row in range(0, h, 8):
        if not 0 <= y + row < shot.height:
            continue
        for column in range(0, w, 8):
            if not 0 <= x + column < shot.width or (alpha is not None and alpha[row * w + column] != 255):
                continue
            compared += 1
            same += own.pixel(column, row) == shot.pixel(x + column, y + row)
    return compared > 0 and same >= compared * 0.95


def first_shot(rig, drawn, timeout=5):
    """The first screenshot for which drawn(shot) holds (a busy machine shows a view some time
    after its window has it); the last one taken when none does within procs.patient(timeout):
    the checks then say what it lacks."""
    last = [None]

    def take():
        last[0] = rig.screenshot()
        return drawn(last[0])
    try:
        procs.wait_for(take, timeout, interval=0.1, what="the view on the screen")
    except TimeoutError:
        pass
    return last[0]


def black(pixel):
    """What a see-through pixel shows where nothing composites; the darkest text shaded by
    the shadow stays above it."""
    return max(pixel) < 24


def edge(shot, rect, width):
    """The band `width` pixels wide just inside the rectangle's edge, as four crops."""
    x, y, w, h = rect
    return [shot.crop(x, y, w, width), shot.crop(x, y + h - width, w, width),
            shot.crop(x, y, width, h), shot.crop(x + w - width, y, width, h)]


def opaque_edge(shot, rect):
    """No black band: the window's outer three pixels (its border and the panel inside it)
    hold no black pixel."""
    return all(band.count(black) == 0 for band in edge(shot, rect, 3))


def shadow_around(shot, panel):
    """The soft shadow: down the panel's left and right edges the margin is nowhere black,
    and in most rows it is darker next to the panel than at its outer edge (in the others
    the text of the window behind crosses it)."""
    x, y, w, h = panel
    pairs = []
    for row in range(y, y + h, 4):
        pairs.append((shot.pixel(x - 1, row), shot.pixel(x - SHADOW, row)))
        pairs.append((shot.pixel(x + w, row), shot.pixel(x + w + SHADOW - 1, row)))
    if any(black(p) for pair in pairs for p in pair):
        return False
    darker = sum(1 for inner, outer in pairs if sum(inner) < sum(outer))
    return darker * 4 >= len(pairs) * 3


class FaceScreenshotsTest(unittest.TestCase):
    maxDiff = None

    def check_shot(self, shot, report, locale, where):
        screen_w, screen_h = shot.width, shot.height
        widgets = report["widgets"]
        front = widgets[0]
        x, y, w, h = front["rect"]
        self.assertTrue(0 <= x and 0 <= y and x + w <= screen_w and y + h <= screen_h,
                        f"{where}: {front['name']} at {front['rect']} is not on the screen")
        texts = []
        for widget in widgets:
            name, text = widget["name"], widget["text"].strip()
            self.assertEqual(widget["missing_glyphs"], 0, f"{where}: {name} draws boxes for {text!r}")
            # An edit holds what the user typed (the host name as the first display name).
            if "LineEdit" not in widget["class"]:
                self.assertIsNone(IDENTIFIER.match(text), f"{where}: {name} shows the identifier {text!r}")
            texts.append(text)
            if widget["needs"]:
                (need_w, need_h), (room_w, room_h) = widget["needs"], widget["room"]
                self.assertTrue(need_w <= room_w and need_h <= room_h,
                                f"{where}: {name} needs {need_w}x{need_h} for {text[:80]!r}, has {room_w}x{room_h}")
            wx, wy, ww, wh = widget["rect"]
            if widget["picture"] and ww > 4 and wh > 4:
                region = shot.crop(wx, wy, ww, wh)
                self.assertGreater(len(region.colours()), 1,
                                   f"{where}: {name} shows no picture at {widget['rect']}")
        if locale in SCRIPT:
            self.assertTrue(any(SCRIPT[locale].search(t) for t in texts), f"{where}: no {locale} text in {texts}")

    def save(self, shot, screen, locale, view):
        folder = os.path.join(OUT, f"{screen[0]}x{screen[1]}", locale)
        os.makedirs(folder, exist_ok=True)
        return shot.save(os.path.join(folder, f"{view}.png"))

    def show_view(self, rig, views, view, name, while_up=None):
        """Has views show view, screenshots it once the screen shows it (saved as name and
        name-window), checks the screenshot and returns the probe's report; then calls
        while_up(report, shot) while the view is still up."""
        screen, locale = rig.screen, views.locale
        where = f"{screen[0]}x{screen[1]} {locale} {name}"
        report = views.show(view)
        # The view alone, over the window: nothing of the views shown before it.
        self.assertEqual(sorted(report["shown"]), sorted({"MainWindow", report["front"]}), where)
        x, y, w, h = report["widgets"][0]["rect"]
        panel = (x + SHADOW, y + SHADOW, w - 2 * SHADOW, h - 2 * SHADOW)
        shadowed = report["front"] in SHADOWED and rig.compositor
        shot = first_shot(rig, lambda s: shown_on_screen(rig, s, report)
                          and (not shadowed or shadow_around(s, panel)))
        self.save(shot, screen, locale, name)
        self.save(shot.crop(x, y, w, h), screen, locale, name + "-window")
        self.check_shot(shot, report, locale, where)
        if shadowed:
            self.assertTrue(shadow_around(shot, panel), f"{where}: no soft shadow around the panel")
        if while_up:
            while_up(report, shot)
        return report

    def test_views(self):
        self.assertTrue(os.access(PROBE, os.X_OK), f"{PROBE} is not built")
        for screen in SCREENS:
            with Rig(screen=screen, window_manager=True, compositor=True) as rig:
                for lang, locale in LOCALES.items():
                    with Views(rig, rig.home(), lang) as views:
                        for view in VIEWS:
                            with self.subTest(f"{screen[0]}x{screen[1]} {locale} {view}"):
                                self.show_view(rig, views, view, view)

    def test_see_through_margins_follow_the_compositor(self):
        """Without a compositor the shadowed windows are their panel alone, with no black band
        round it, and the main window's strip is white; a compositor started while they are up
        brings the shadow (round the same panel) and the see-through strip back, and stopping
        it takes them away again. In a Wayland session (XWayland) the shadow is always drawn."""
        self.assertTrue(os.access(PROBE, os.X_OK), f"{PROBE} is not built")
        screen = SCREENS[1]
        with Rig(screen=screen, window_manager=True) as rig:
            def save(shot, view, state):
                self.save(shot, screen, "en", f"{view}-{state}")

            def wait_shot(check, what):
                """The first screenshot that passes check (a loaded machine repaints late)."""
                return procs.wait_for(lambda: (lambda s: check(s) and s)(rig.screenshot()), 10, interval=0.2,
                                      what=what)

            def follow_dialog(report, shot):
                view = report["front"]
                panel = report["widgets"][0]["rect"]
                self.assertTrue(opaque_edge(shot, panel), f"{view}: a black band without a compositor")
                rig.wm.start_compositor()
                save(wait_shot(lambda s: shadow_around(s, panel), f"the shadow round {view}"), view,
                     "compositor-started")
                rig.wm.stop_compositor()
                save(wait_shot(lambda s: opaque_edge(s, panel), f"{view} without its margin"), view,
                     "compositor-stopped")

            def follow_strip(report, shot):
                x, y, w, h = report["widgets"][0]["rect"]

                def strip(s):
                    return s.crop(x, y + h - STRIP, w, STRIP).colours()

                def behind(s):
                    return s.crop(x, y + h, w, 1).colours()

                self.assertEqual(strip(shot), {(255, 255, 255): w * STRIP}, "the strip without a compositor")
                rig.wm.start_compositor()
                # See-through: the strip shows what lies under the window, as the row below it does.
                save(wait_shot(lambda s: set(strip(s)) == set(behind(s)) != {(255, 255, 255)},
                               "the see-through strip"), "mainpage", "compositor-started")
                rig.wm.stop_compositor()
                save(wait_shot(lambda s: strip(s) == {(255, 255, 255): w * STRIP}, "the white strip"),
                     "mainpage", "compositor-stopped")

            def each_without_compositor(views, view, follow):
                """A failed step must not leave the compositor to the next view."""
                with self.subTest(view):
                    try:
                        self.show_view(rig, views, view, f"{view}-nocompositor", follow)
                    finally:
                        if rig.wm.compositor_proc:
                            rig.wm.stop_compositor()

            with Views(rig, rig.home(), "C") as views:
                for view in SHADOWED:
                    each_without_compositor(views, view, follow_dialog)
                each_without_compositor(views, "mainpage", follow_strip)
            with self.subTest("Wayland session"), \
                    Views(rig, rig.home(), "C", extra={"XDG_SESSION_TYPE": "wayland"}) as views:
                report = self.show_view(rig, views, "DialogReconnect", "DialogReconnect-wayland")
                self.assertEqual(report["widgets"][0]["rect"][2:], [370, 220])

    def test_long_inviter_name_in_each_desktop_font(self):
        """The receiver's invitation with a name of 5000 characters: the name is cut to one
        line of the message and the whole message shows, whichever font the desktop uses."""
        self.assertTrue(os.access(PROBE, os.X_OK), f"{PROBE} is not built")
        with Rig(screen=SCREENS[0], window_manager=True, compositor=True) as rig:
            for family in DESKTOP_FONTS:
                for lang, locale in LOCALES.items():
                    with self.subTest(f"{family} {locale}"):
                        home = rig.home()
                        home.set_desktop_sans(family)
                        with Views(rig, home, lang, ["--receiver", "Room " * 1000]) as views:
                            report = self.show_view(rig, views, "invitation", "invitation-" + family.replace(" ", ""))
                        self.assertEqual(report["sans"], family, f"is {family} installed (scripts/setup.sh)?")
                        self.assertEqual(report["front"], "DialogPublic")
                        shown = {w["name"]: w for w in report["widgets"]}
                        # The name with its ellipsis fills the first line, the invitation the rest.
                        lines = shown["label_msg"]["lines"]
                        self.assertTrue(lines[0].startswith("Room Room") and lines[0].rstrip().endswith("\u2026"), lines)
                        self.assertEqual(" ".join(line.strip() for line in lines[1:]), INVITING[locale].strip())
                        for button in ("btn_cancel", "btn_ok"):
                            self.assertIn(button, shown)

    def test_program_itself(self):
        """The real program: its entry page, and its first-run prompt over it."""
        for screen in SCREENS:
            with Rig(screen=screen, window_manager=True, compositor=True) as rig:
                for lang, locale in LOCALES.items():
                    for first_run in ("0", "1"):
                        where = f"{screen[0]}x{screen[1]} {locale} program first_run={first_run}"
                        with self.subTest(where):
                            home = rig.home()
                            write_settings(os.path.join(home.app_data, "settings.ini"),
                                           settings_keys({("other", "first_time_run"): first_run}))
                            run = rig.start(home, lang=lang)
                            try:
                                wid, _, (x, y, w, h) = run.main_window()
                                self.assertEqual((x, y), ((screen[0] - WINDOW[0]) // 2, (screen[1] - WINDOW[1]) // 2))
                                windows = run.wait_windows(2 if first_run == "1" else 1)
                                # The prompt as the screen must show it.
                                prompts = [{"window": int(w[0]), "widgets": [{"rect": list(w[2])}]}
                                           for w in windows if w[0] != wid]

                                def balloon(s):
                                    return s.crop(x + 356, y + 40 + 120, 149, 85)

                                def drawn(s):
                                    return (s.pixel(x + 300, y + 20) == BLUE and s.pixel(x + 20, y + 100) == WHITE
                                            and (first_run == "1" or len(balloon(s).colours()) > 2)
                                            and all(shown_on_screen(rig, s, prompt) for prompt in prompts))
                                shot = first_shot(rig, drawn)
                                name = "program-firstrun" if first_run == "1" else "program-mainpage"
                                self.save(shot, screen, locale, name)
                                self.save(shot.crop(x, y, w, h), screen, locale, name + "-window")
                                # Title bar blue, page white, and the busy animation drawn.
                                self.assertEqual(shot.pixel(x + 300, y + 20), BLUE)
                                self.assertEqual(shot.pixel(x + 20, y + 100), WHITE)
                                if first_run == "0":
                                    self.assertGreater(len(balloon(shot).colours()), 2, where)
                                else:
                                    self.assertEqual(len(windows), 2, where)
                            finally:
                                run.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
