"""Self-test of the rig: two namespaces joined by veth, the fake receiver in one, a client
in the other, a TCP and a UDP exchange between them; afterwards the namespaces, the links
and the processes are as before, also when the test process is killed. The private display
is waited for as long as it takes to accept a connection, and screenshots show what ffmpeg's
X11 grabber shows."""
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig import netns, pointer, procs, xlib  # noqa: E402
from rig.fakebin import FakeTools  # noqa: E402
from rig.pulse import PulseAudio  # noqa: E402
from rig import screenshot  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402
from rig.wm import WindowManager  # noqa: E402
from rig.xvfb import Xvfb  # noqa: E402

CLIENT = textwrap.dedent("""
    import socket, sys
    host, port = sys.argv[1], int(sys.argv[2])
    t = socket.create_connection((host, port), timeout=5)
    t.sendall(b"hello over tcp")
    print(t.recv(100).decode())
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.settimeout(5)
    u.sendto(b"hello over udp", (host, port))
    print(u.recvfrom(100)[0].decode())
""")

# A plain X window of one colour through libX11 (ctypes): a window the tests know pixel by
# pixel, without any toolkit. Prints its id, then waits to be killed.
COLOURED_WINDOW = textwrap.dedent("""
    import ctypes, sys, time
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XCreateSimpleWindow.restype = ctypes.c_ulong
    x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XFlush.argtypes = [ctypes.c_void_p]
    d = x.XOpenDisplay(None)
    w, h, colour = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3], 16)
    win = x.XCreateSimpleWindow(d, x.XDefaultRootWindow(d), 0, 0, w, h, 0, 0, colour)
    x.XMapWindow(d, win)
    x.XFlush(d)
    print(win, flush=True)
    time.sleep(120)
""")


# Stand-ins for Xvfb first on PATH ($REAL_XVFB is the real one), called as the rig calls it:
# "-displayfd FD" first. One comes up later than the rig's wait once was; the other reports a
# display number at once and starts that display only later.
SLOW_XVFB = """#!/bin/sh
sleep 12
exec "$REAL_XVFB" "$@"
"""
EARLY_XVFB = """#!/bin/sh
fd=$2
shift 2
n=$((600 + $$ % 300))
while [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
eval "echo $n >&$fd"
sleep 3
exec "$REAL_XVFB" ":$n" "$@"
"""


def ffmpeg_grab(display):
    """The whole screen as ffmpeg's X11 grabber takes it: packed RGB bytes."""
    w, h = display.size[0], display.size[1]
    out = subprocess.run(
        ["ffmpeg", "-v", "error", "-nostdin", "-f", "x11grab", "-draw_mouse", "0", "-video_size", f"{w}x{h}",
         "-i", f"{display.display}+0,0", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
        env=display.env(), capture_output=True, timeout=60, check=True)
    return out.stdout


def root_links():
    out = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True, check=True).stdout
    return sorted(line.split(":")[1].strip().split("@")[0] for line in out.splitlines())


def own_namespaces():
    return sorted(n for n in netns.list_namespaces() if n.startswith(f"tvc-{os.getpid()}-"))


def processes_mentioning(text):
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if text.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def key_presses_of_a_long_press(display):
    """How many key presses the display reports for a key held 1.5 s (the root window gets
    them: no window has the focus)."""
    x = xlib.load()
    connection = x.XOpenDisplay(display.display.encode())
    try:
        root = x.XDefaultRootWindow(connection)
        x.XSelectInput(connection, root, 1)  # KeyPressMask
        x.XSync(connection, 0)
        # The query at the end: xdotool ends once the server has handled the key's release.
        subprocess.run(["xdotool", "keydown", "a", "sleep", "1.5", "keyup", "a", "getmouselocation"],
                       env=display.env(), check=True, capture_output=True, timeout=procs.patient(10))
        x.XSync(connection, 0)
        presses = 0
        event = xlib.Event()
        while x.XPending(connection):
            x.XNextEvent(connection, ctypes.byref(event))
            presses += event.type == 2  # KeyPress
        return presses
    finally:
        x.XCloseDisplay(connection)


class RigTest(unittest.TestCase):
    def test_exchange_between_namespaces_and_clean_up(self):
        # Only this process's own namespaces: other rig tests may run at the same time.
        namespaces_before = own_namespaces()
        links_before = root_links()
        with netns.NetnsPair() as pair:
            self.assertEqual(own_namespaces(), sorted(namespaces_before + list(pair.names.values())))
            route = pair.run("pc", ["ip", "route", "get", "8.8.8.8"], capture_output=True,
                             text=True, check=True).stdout
            self.assertIn(f"src {netns.PC_ADDR}", route)
            with FakeReceiver({"echo": {"port": 7000}}, pair) as receiver:
                record_dir = receiver.record_dir
                out = pair.run("pc", [sys.executable, "-c", CLIENT, netns.RX_ADDR, "7000"],
                               capture_output=True, text=True, timeout=20)
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertEqual(out.stdout.split("\n")[:2], ["hello over tcp", "hello over udp"])
                for event in ("tcp_echo", "udp_echo"):
                    seen = receiver.wait_event("echo", event)
                    self.assertEqual(seen[0]["peer"][0], netns.PC_ADDR)
        self.assertEqual(own_namespaces(), namespaces_before)
        self.assertEqual(root_links(), links_before)
        self.assertEqual(processes_mentioning(record_dir), [])

    def test_namespaces_removed_after_owner_is_killed(self):
        owner_script = textwrap.dedent(f"""
            import sys, time
            sys.path.insert(0, {os.path.dirname(os.path.dirname(os.path.abspath(__file__)))!r})
            from rig import netns
            pair = netns.NetnsPair().create()
            sleeper = pair.popen("rx", ["sleep", "300"])
            print(" ".join(pair.names.values()), sleeper.pid, flush=True)
            time.sleep(300)
        """)
        owner = subprocess.Popen([sys.executable, "-c", owner_script], stdout=subprocess.PIPE, text=True)
        try:
            line = owner.stdout.readline().split()
            names, sleeper = line[:2], int(line[2])
            self.assertTrue(all(n in netns.list_namespaces() for n in names))
        finally:
            owner.send_signal(signal.SIGKILL)
            owner.wait(timeout=10)
            owner.stdout.close()
        procs.wait_for(lambda: not any(n in netns.list_namespaces() for n in names), 10.0,
                       what="the guard to remove the namespaces")
        procs.wait_for(lambda: not procs.pid_alive(sleeper) or _is_zombie(sleeper), 5.0,
                       what="the process inside to be killed")

    def test_private_display_and_sound_server(self):
        with Xvfb(1920, 1080) as x:
            out = subprocess.run(["xdpyinfo"], env=x.env(), capture_output=True, text=True, timeout=20)
            self.assertIn("1920x1080 pixels", out.stdout)
            self.assertIn("XTEST", out.stdout)
        with PulseAudio() as pulse:
            sinks = pulse.pactl("list", "short", "sinks").stdout
            self.assertIn("Speaker", sinks)
        self.assertFalse(procs.pid_alive(x.proc.pid) and not _is_zombie(x.proc.pid))

    def test_display_waited_for_until_it_accepts(self):
        """A display that comes up late, or that is reported before it accepts connections,
        is there for its users once Xvfb() has started."""
        real = shutil.which("Xvfb")
        for name, script in (("slow to come up", SLOW_XVFB), ("reported early", EARLY_XVFB)):
            with self.subTest(name), tempfile.TemporaryDirectory() as bin_dir:
                fake = os.path.join(bin_dir, "Xvfb")
                with open(fake, "w") as f:
                    f.write(script)
                os.chmod(fake, 0o755)
                path = os.environ["PATH"]
                os.environ.update(PATH=f"{bin_dir}:{path}", REAL_XVFB=real)
                try:
                    display = Xvfb(640, 480).start()
                finally:
                    os.environ["PATH"] = path
                    del os.environ["REAL_XVFB"]
                try:
                    out = subprocess.run(["xdpyinfo"], env=display.env(), capture_output=True, text=True,
                                         timeout=60)
                    self.assertIn("640x480 pixels", out.stdout, out.stderr)
                finally:
                    display.stop()

    def test_window_manager_and_screenshots(self):
        with Xvfb(1366, 768) as x, WindowManager(x) as wm:
            openbox = wm.proc.pid
            out = subprocess.run(["xdpyinfo"], env=x.env(), capture_output=True, text=True, timeout=20)
            self.assertIn("1366x768 pixels", out.stdout)
            window = subprocess.Popen([sys.executable, "-c", COLOURED_WINDOW, "200", "100", "d04020"],
                                      env=x.env(), stdout=subprocess.PIPE, text=True)
            try:
                wid = int(window.stdout.readline())
                procs.wait_for(lambda: wm.active() == wid, 10.0, what="the new window to be active")
                red = (0xD0, 0x40, 0x20)
                procs.wait_for(lambda: screenshot.grab(x).count(lambda p: p == red) == 200 * 100, 10.0,
                               what="the window on the screen")
                inside = screenshot.grab(x, window=wid)
                self.assertEqual((inside.width, inside.height), (200, 100))
                self.assertEqual(set(inside.colours()), {red})
                self.assertEqual(screenshot.grab(x).data, ffmpeg_grab(x))
                # The window manager centres new windows (its placement rule).
                gx, gy, _, _ = screenshot.window_geometry(x, wid)
                self.assertLess(abs(gx + 100 - 683), 20)
                self.assertLess(abs(gy + 50 - 384), 40)
                # Minimised as on a desktop: the state says so and the screen no longer shows it.
                subprocess.run(["xdotool", "windowminimize", "--sync", str(wid)], env=x.env(), timeout=10,
                               check=True)
                procs.wait_for(lambda: wm.minimised(wid), 5.0, what="the hidden state")
                self.assertEqual(screenshot.grab(x).count(lambda p: p == red), 0)
                # A screenshot survives its PNG: the same pixels come back.
                path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"tvc-shot-{os.getpid()}.png")
                try:
                    inside.save(path)
                    again = screenshot.load(path)
                finally:
                    os.unlink(path)
                self.assertEqual((again.width, again.height, again.data), (200, 100, inside.data))
            finally:
                window.kill()
                window.wait(timeout=10)
                window.stdout.close()
        self.assertFalse(procs.pid_alive(openbox) and not _is_zombie(openbox))

    def test_input_waits_for_the_window_manager(self):
        """A click on a window waits for the window manager (rig.pointer): the round trip
        through it ends only once it has handled what came before, and at once without one.
        Keys do not repeat, however late their release comes."""
        with Xvfb(640, 480) as x:
            pointer.wait_window_manager(x)  # none: at once, no answer to wait for
            self.assertEqual(key_presses_of_a_long_press(x), 1)
            with WindowManager(x) as wm:
                answered = threading.Event()
                os.kill(wm.proc.pid, signal.SIGSTOP)
                try:
                    waiter = threading.Thread(target=lambda: (pointer.wait_window_manager(x), answered.set()),
                                              daemon=True)
                    waiter.start()
                    time.sleep(1)
                    self.assertFalse(answered.is_set(), "answered for a window manager that is stopped")
                finally:
                    os.kill(wm.proc.pid, signal.SIGCONT)
                procs.wait_for(answered.is_set, 10, what="the round trip once the window manager runs")

    def test_recording_fake_tools(self):
        rules = [{"tool": "pactl", "args": ["list", "short", "sinks"], "stdout": "0\tSpeaker\n"},
                 {"tool": "ip", "passthrough": True}]
        with FakeTools(["pactl", "ip"], rules) as fakes:
            env = fakes.env()
            out = subprocess.run(["pactl", "list", "short", "sinks"], env=env, capture_output=True,
                                 text=True, timeout=10)
            self.assertEqual(out.stdout, "0\tSpeaker\n")
            real = subprocess.run(["ip", "-o", "link", "show", "lo"], env=env, capture_output=True,
                                  text=True, timeout=10)
            self.assertIn("lo:", real.stdout)
            subprocess.run(["pactl", "unknown", "x y"], env=env, check=True, timeout=10)
            self.assertEqual(fakes.calls(), [["pactl", "list", "short", "sinks"],
                                             ["ip", "-o", "link", "show", "lo"],
                                             ["pactl", "unknown", "x y"]])


def _is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] == "Z"
    except OSError:
        return True


if __name__ == "__main__":
    unittest.main(verbosity=2)
