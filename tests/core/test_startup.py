"""The whole program's start-up in the rig (namespace "pc", private Xvfb, private home): the
data folder, the settings defaults, the log with its banner and its rotation, the window
placement and the first-run prompt, the choice of translation table, the install marker and
the settings version rule, and a clean end by the close button and by SIGTERM."""
import os
import re
import signal
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tvcprogram import (RigTestCase, SCREEN, VERSION, WINDOW, host_name, read_settings,  # noqa: E402
                        settings_keys, write_settings)
from rig import procs  # noqa: E402
from rig.compositor import Compositor  # noqa: E402
from rig.fakebin import FakeTools  # noqa: E402

LINE = re.compile(r"^\[v7\.6\.0312\][TDIWEF] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ")
BANNER = re.compile(r"^\[v7\.6\.0312\]D \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \*{24} v7\.6\.0312 "
                    r"wayland: (true|false) \*{59} $", re.M)
MIB = 1024 * 1024
# Faults that an exit must never show.
EXIT_FAULTS = ("QThread: Destroyed", "Segmentation", "Aborted", "terminate called", "QObject::~QObject")


def fill(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    line = b"[v7.6.0312]D 2026-01-01 00:00:00.000 old line " + b"x" * 70 + b"\n"
    with open(path, "wb") as f:
        f.write(line * (size // len(line)) + b"y" * (size % len(line)))


class StartupTest(RigTestCase):
    def assertCleanExit(self, run):
        self.assertEqual(run.returncode, 0, run.stderr()[-3000:])
        for fault in EXIT_FAULTS:
            self.assertNotIn(fault, run.stderr())

    def test_first_start(self):
        home = self.rig.home()
        self.assertFalse(os.path.exists(home.app_data))
        run = self.rig.start(home, lang="C.UTF-8")
        self.assertTrue(os.path.isdir(home.app_data))

        # Every default, then the first-run prompt's display name and flag.
        settings = read_settings(os.path.join(home.app_data, "settings.ini"))
        self.assertEqual(settings, settings_keys({("other", "clienname"): host_name(),
                                                  ("other", "first_time_run"): "0"}))
        self.assertEqual(len(settings), 38)

        log = run.log()
        self.assertEqual(len(BANNER.findall(log)), 1, log[:2000])
        self.assertEqual(BANNER.search(log).group(1), "false")
        for line in log.splitlines():
            if line:
                self.assertRegex(line, LINE)

        # The window centred on the screen, the display-name dialog centred over it.
        windows = run.wait_windows(2)
        main = [w for w in windows if w[2][2:] == WINDOW]
        dialog = [w for w in windows if w[2][2:] == (300, 320)]
        self.assertEqual(len(main), 1, windows)
        self.assertEqual(len(dialog), 1, windows)
        mx, my = (SCREEN[0] - WINDOW[0]) // 2, (SCREEN[1] - WINDOW[1]) // 2
        self.assertEqual(main[0][2][:2], (mx, my))
        self.assertEqual(dialog[0][2][:2], (mx + (WINDOW[0] - 300) // 2, my + (WINDOW[1] - 320) // 2))
        self.assertEqual(dialog[0][1], "Network: %1")  # the English table's title for it

        run.stop(signal.SIGTERM)
        self.assertCleanExit(run)
        self.assertIn("exit requested by signal", run.log())

    def test_wayland_session(self):
        # The Wayland capture starts on Wayland sessions that are not Ubuntu. Here no
        # compositor runs: the capture fails and says so, the program comes up regardless.
        for distribution, started in (("Ubuntu 22.04.3 LTS", False), ("Debian GNU/Linux 12 (bookworm)", True)):
            with self.subTest(distribution=distribution):
                rules = [{"tool": "lsb_release", "args": ["-a"],
                          "stdout": f"Distributor ID:\t{distribution.split()[0]}\nDescription:\t{distribution}\n"}]
                with FakeTools(["lsb_release"], rules) as fakes:
                    run = self.rig.start(self.rig.home(), fakes=fakes,
                                         extra={"XDG_SESSION_TYPE": "wayland", "WAYLAND_DISPLAY": "wayland-tvc-none"})
                    self.assertEqual(fakes.calls(), [["lsb_release", "-a"]])
                log = run.log()
                self.assertEqual(BANNER.search(log).group(1), "true")
                self.assertEqual("Wayland capture client starting on display" in log, started)
                if started:
                    procs.wait_for(lambda: "Wayland capture: cannot connect" in run.log(), 10,
                                   what="the capture's failure in the log")
                run.main_window()
                run.stop()
                self.assertCleanExit(run)

    def test_wayland_session_with_a_compositor(self):
        # With a compositor that offers remote access, the capture started at start-up binds
        # its manager once and takes the compositor's buffers, each handed back once.
        rules = [{"tool": "lsb_release", "args": ["-a"],
                  "stdout": "Distributor ID:\tDebian\nDescription:\tDebian GNU/Linux 12 (bookworm)\n"}]
        with FakeTools(["lsb_release"], rules) as fakes, Compositor("--size", "800x600", "--fps", "30") as comp:
            run = self.rig.start(self.rig.home(), fakes=fakes,
                                 extra={"XDG_SESSION_TYPE": "wayland", "XDG_RUNTIME_DIR": comp.runtime,
                                        "WAYLAND_DISPLAY": comp.socket})
            procs.wait_for(lambda: "Wayland capture: width 800 height 600" in run.log(), 15,
                           what="the compositor's first buffer in the log")
            run.main_window()
            run.stop()
            self.assertCleanExit(run)
            counters = comp.stop()
        log = run.log()
        self.assertIn("Wayland capture client connected", log)
        self.assertEqual(log.count("remote-access manager bound"), 1)
        self.assertNotIn("rejected buffer", log)
        self.assertEqual(counters["managers_bound"], 1)
        self.assertEqual(counters["double_released"], 0)
        self.assertGreater(counters["released_by_client"], 0)

    def test_close_button_ends_the_program(self):
        home = self.rig.home()
        write_settings(os.path.join(home.app_data, "settings.ini"),
                       settings_keys({("other", "first_time_run"): "0"}))
        run = self.rig.start(home)
        _, _, (x, y, w, h) = run.main_window()
        self.assertEqual(len(run.windows()), 1)  # no first-run prompt
        run.click(x + 831, y + 20)  # the title bar's close button
        self.assertEqual(run.wait(10), 0)
        self.assertCleanExit(run)
        self.assertNotIn("exit requested by signal", run.log())

    def test_log_rotates_beyond_20_mib(self):
        for size, rotated in ((21 * MIB, True), (19 * MIB, False)):
            with self.subTest(size=size):
                home = self.rig.home()
                log_path = os.path.join(home.app_data, "TolvekCastLog.txt")
                fill(log_path, size)
                run = self.rig.start(home)
                run.stop()
                self.assertCleanExit(run)
                with open(log_path, "rb") as f:
                    current = f.read()
                if rotated:
                    # The banner, the first line written, already went to a fresh file.
                    self.assertEqual(os.path.getsize(log_path + ".1"), size)
                    self.assertRegex(current.decode().splitlines()[0], BANNER)
                else:
                    self.assertFalse(os.path.exists(log_path + ".1"))
                    self.assertTrue(current.startswith(b"[v7.6.0312]D 2026-01-01 00:00:00.000 old line"))
                    self.assertEqual(len(BANNER.findall(current[size:].decode())), 1)

    def test_fifo_in_place_of_the_settings_or_the_log(self):
        # A FIFO where the settings file or the log belongs once blocked the start for good
        # (no window, SIGTERM unheard). Now: the window and, as on a fresh start, the
        # first-run prompt come; the FIFO is left as it is and named on standard error or in
        # the log; SIGTERM ends the program.
        for name in ("settings.ini", "TolvekCastLog.txt"):
            with self.subTest(name):
                home = self.rig.home()
                os.makedirs(home.app_data)
                fifo = os.path.join(home.app_data, name)
                os.mkfifo(fifo)
                run = self.rig.start(home, ready=False)
                windows = run.wait_windows(2)
                self.assertEqual(sorted(w[2][2:] for w in windows), sorted([WINDOW, (300, 320)]))
                if name == "settings.ini":
                    procs.wait_for(lambda: "settings file" in run.log() or None, 5, what="the settings' log line")
                    self.assertRegex(run.log(), r"settings file .*settings\.ini.* not used .*a FIFO")
                    self.assertEqual(len(BANNER.findall(run.log())), 1)
                else:
                    self.assertIn(f"QsLog: could not open log file {fifo}: a FIFO", run.stderr())
                    self.assertEqual(read_settings(os.path.join(home.app_data, "settings.ini"))[("version", "version")],
                                     VERSION)
                run.stop()
                self.assertCleanExit(run)
                self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))

    def test_locale_chooses_the_table(self):
        # Language number, the display-name dialog's title and the network dump's heading
        # in the log show which table was loaded.
        cases = [("zh_CN.UTF-8", 25, "Mirava", "########## 设备0 ############"),
                 ("ru_RU.UTF-8", 96, "Сеть: %1", "########## Устройство 0 ############"),
                 ("de_DE.UTF-8", 42, "Network: %1", "########## Device 0 ############")]
        for lang, number, title, heading in cases:
            with self.subTest(lang=lang):
                run = self.rig.start(self.rig.home(), lang=lang)
                names = [w[1] for w in run.wait_windows(2) if w[2][2:] == (300, 320)]
                self.assertEqual(names, [title])
                procs.wait_for(lambda: heading in run.log(), 10, what=f"{heading!r} in the log")
                run.stop()
                self.assertCleanExit(run)
                self.assertIn(f"language is : {number}\n", run.stderr())

    def test_install_marker_forces_the_defaults(self):
        home = self.rig.home()
        settings_path = os.path.join(home.app_data, "settings.ini")
        stored = settings_keys({("other", "clienname"): "Kept name", ("other", "first_time_run"): "0",
                                ("history_device1", "name"): "Room-1",
                                ("history_device1", "ip"): "198.18.0.2", ("custom", "key"): "stays"})
        write_settings(settings_path, stored)
        opt_marker_before = os.path.exists("/opt/Mirava/default.png")
        with tempfile.TemporaryDirectory(prefix="tvc-opt-") as opt:
            os.makedirs(os.path.join(opt, "Mirava"))
            marker = os.path.join(opt, "Mirava", "default.png")
            open(marker, "wb").close()
            # A private mount namespace sees this folder as /opt; the real /opt is untouched.
            wrapper = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                       'mount --bind "$0" /opt && exec "$@"', opt]
            run = self.rig.start(home, wrapper=wrapper)
            self.assertFalse(os.path.exists(marker))
            run.stop()
        self.assertCleanExit(run)
        self.assertEqual(os.path.exists("/opt/Mirava/default.png"), opt_marker_before)
        settings = read_settings(settings_path)
        self.assertEqual(settings[("version", "version")], VERSION)
        self.assertEqual(settings[("history_device1", "name")], "")
        self.assertEqual(settings[("history_device1", "ip")], "")
        self.assertEqual(settings[("custom", "key")], "stays")
        # Reset to a first run, so the prompt ran again.
        self.assertEqual(settings[("other", "clienname")], host_name())
        self.assertEqual(settings[("other", "first_time_run")], "0")

    def test_version_rule(self):
        with self.subTest("older version: defaults rewritten"):
            home = self.rig.home()
            path = os.path.join(home.app_data, "settings.ini")
            write_settings(path, settings_keys({("version", "version"): "v7.6.0311",
                                                ("other", "clienname"): "Kept name",
                                                ("other", "first_time_run"): "0",
                                                ("history_device3", "time"): "2026.01.02 10:00:00",
                                                ("custom", "key"): "stays"}))
            run = self.rig.start(home)
            run.stop()
            self.assertCleanExit(run)
            settings = read_settings(path)
            self.assertEqual(settings[("version", "version")], VERSION)
            self.assertEqual(settings[("history_device3", "time")], "")
            self.assertEqual(settings[("custom", "key")], "stays")
            self.assertEqual(settings[("other", "clienname")], host_name())
        with self.subTest("same version: nothing written"):
            home = self.rig.home()
            path = os.path.join(home.app_data, "settings.ini")
            write_settings(path, settings_keys({("other", "clienname"): "Kept name",
                                                ("other", "first_time_run"): "0",
                                                ("history_device3", "time"): "2026.01.02 10:00:00"}))
            os.utime(path, (1_700_000_000, 1_700_000_000))
            with open(path, "rb") as f:
                before = f.read()
            run = self.rig.start(home)
            run.stop()
            self.assertCleanExit(run)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), before)
            self.assertEqual(os.stat(path).st_mtime, 1_700_000_000)


if __name__ == "__main__":
    unittest.main(verbosity=2)
