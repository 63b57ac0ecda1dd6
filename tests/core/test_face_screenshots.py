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
# The families the tests that measure text run in (TVC_TEST_FONTS in cmake/Testing.cmake).
DESKTOP_FONTS = ["DejaVu Sans", "Noto Sans", "Liberation Sans"]
# What the invitation says after the inviter's name, in each table.
INVITING = {"en": " is inviting you to share screen", "ru": " приглашает вас показать свой экран",
            "zh": " 邀请您共享屏幕"}


def read_ready(proc, timeout):
    """The probe's "ready" report, or an AssertionError with its output (timeout: what an
    idle machine needs)."""
    deadline = time.monotonic() + procs.patient(timeout)
    seen = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 0.2)
        if ready:
            line = proc.stdout.readline()
            if not line:
                break
            seen += line
            # The mirror receiver in the window's process prints to standard output without
            # line breaks, so the report may follow its text on the same line.
            at = line.find(b"ready ")
            if at >= 0:
                return json.loads(line[at + 6:])
        elif proc.poll() is not None:
            break
    raise AssertionError(f"no report from face_probe: {seen[-2000:]!r} {proc.stderr.read()[-2000:]!r}")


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

    def show_view(self, rig, home, lang, args, name, while_up=None, extra=None):
        """Runs face_probe with args in home, screenshots what it shows (saved as name and
        name-window), checks the screenshot and returns the probe's report; then calls
        while_up(report, shot) while the view is still up."""
        screen, locale = rig.screen, LOCALES[lang]
        where = f"{screen[0]}x{screen[1]} {locale} {name}"
        proc = rig.pair.popen("pc", [PROBE, *args, "--seconds", "60"], env=rig.env(home, lang=lang, extra=extra),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            report = read_ready(proc, 30)
            shot = rig.screenshot()
            self.save(shot, screen, locale, name)
            self.save(shot.crop(*report["widgets"][0]["rect"]), screen, locale, name + "-window")
            self.check_shot(shot, report, locale, where)
            if report["front"] in SHADOWED and rig.compositor:
                x, y, w, h = report["widgets"][0]["rect"]
                self.assertTrue(shadow_around(shot, (x + SHADOW, y + SHADOW, w - 2 * SHADOW, h - 2 * SHADOW)),
                                f"{where}: no soft shadow around the panel")
            if while_up:
                while_up(report, shot)
            return report
        finally:
            procs.stop(proc)
            proc.stdout.close()
            proc.stderr.close()

    def test_views(self):
        self.assertTrue(os.access(PROBE, os.X_OK), f"{PROBE} is not built")
        for screen in SCREENS:
            with Rig(screen=screen, window_manager=True, compositor=True) as rig:
                for lang, locale in LOCALES.items():
                    for view in VIEWS:
                        with self.subTest(f"{screen[0]}x{screen[1]} {locale} {view}"):
                            self.show_view(rig, rig.home(), lang, ["--show", view], view)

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

            def each_without_compositor(view, follow):
                """A failed step must not leave the compositor to the next view."""
                with self.subTest(view):
                    try:
                        self.show_view(rig, rig.home(), "C", ["--show", view], f"{view}-nocompositor", follow)
                    finally:
                        if rig.wm.compositor_proc:
                            rig.wm.stop_compositor()

            for view in SHADOWED:
                each_without_compositor(view, follow_dialog)
            each_without_compositor("mainpage", follow_strip)
            with self.subTest("Wayland session"):
                report = self.show_view(rig, rig.home(), "C", ["--show", "DialogReconnect"], "DialogReconnect-wayland",
                                        extra={"XDG_SESSION_TYPE": "wayland"})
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
                        report = self.show_view(rig, home, lang, ["--show", "invitation", "--receiver", "Room " * 1000],
                                                "invitation-" + family.replace(" ", ""))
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
                                time.sleep(1.0)
                                shot = rig.screenshot()
                                name = "program-firstrun" if first_run == "1" else "program-mainpage"
                                self.save(shot, screen, locale, name)
                                self.save(shot.crop(x, y, w, h), screen, locale, name + "-window")
                                # Title bar blue, page white, and the busy animation drawn.
                                self.assertEqual(shot.pixel(x + 300, y + 20), (0, 122, 255))
                                self.assertEqual(shot.pixel(x + 20, y + 100), (255, 255, 255))
                                if first_run == "0":
                                    balloon = shot.crop(x + 356, y + 40 + 120, 149, 85)
                                    self.assertGreater(len(balloon.colours()), 2, where)
                                else:
                                    self.assertEqual(len(windows), 2, where)
                            finally:
                                run.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
