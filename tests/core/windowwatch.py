"""Small watches of the whole program in the rig, for tests that load it from outside (floods
of discovery replies or of the control channel): how busy its GUI thread is, how much memory
it holds, how long text typed into an open field takes to show, how long SIGTERM takes to end
it, how soon its event loop answers an X ping. Each takes what it watches as arguments and
returns a figure; the test decides what the figure must be."""
import ctypes
import os
import select
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig import procs, screenshot, xlib  # noqa: E402
from tvcprogram import xdotool  # noqa: E402


def busy_fraction(pid, seconds, tid=None):
    """The share of one core that a thread of pid (the GUI thread, the main one, by default)
    used over the next `seconds`."""
    began_cpu = procs.thread_cpu_seconds(pid, tid)
    began = time.monotonic()
    time.sleep(seconds)
    return (procs.thread_cpu_seconds(pid, tid) - began_cpu) / (time.monotonic() - began)


def rss_kb(pid):
    return procs.status_kb(pid, "VmRSS")


def changed_pixels(before, after):
    """How many pixels differ between two screenshot.Images of one size."""
    a, b = before.data, after.data
    return sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])


def typed_text_delay(display, env, region, text, timeout=10.0, window=None, least_pixels=1, grab=None):
    """Types text into the widget with the keyboard focus (of window, focused first when
    given) and returns the seconds from the typing until the start of the screenshot that
    showed at least least_pixels of the screen's region (x, y, w, h) changed (a blinking text
    cursor changes a few: ask for more where that matters), or None when none had after
    procs.patient(timeout) seconds. grab(region) takes the screenshots (screenshot.grab of
    the display by default)."""
    grab = grab or (lambda r: screenshot.grab(display, region=r))
    before = grab(region)
    if window is not None:
        xdotool(env, "windowfocus", "--sync", window)
    began = time.monotonic()
    xdotool(env, "type", "--delay", "20", text, timeout=procs.patient(timeout))
    while time.monotonic() - began < procs.patient(timeout):
        grabbed = time.monotonic()
        if changed_pixels(before, grab(region)) >= least_pixels:
            return grabbed - began
        time.sleep(0.02)
    return None


def seconds_to_exit(run, timeout=10.0):
    """Sends SIGTERM to a tvcprogram.Run; returns (seconds until it ended, exit status). The
    status is None when it had not ended after procs.patient(timeout) seconds; it is then
    killed."""
    began = time.monotonic()
    run.proc.send_signal(signal.SIGTERM)
    try:
        status = run.proc.wait(timeout=procs.patient(timeout))
    except subprocess.TimeoutExpired:
        run.kill()
        return time.monotonic() - began, None
    elapsed = time.monotonic() - began
    run.wait()
    return elapsed, status


def grab_region(env, region):
    """The screen region (x, y, width, height) of the display in env as a screenshot.Image,
    read straight from the X server (a few milliseconds)."""
    return screenshot.read_region(env["DISPLAY"], region)


def ping(env, window, timeout=2.0):
    """Seconds until the program owning window answers a _NET_WM_PING (its GUI thread
    handles the message in its event loop and sends it back to the root window); None when
    no answer came within timeout."""
    x = xlib.load()
    display = x.XOpenDisplay(env["DISPLAY"].encode())
    if not display:
        raise RuntimeError("cannot open the rig's display")
    try:
        protocols = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
        ping_atom = x.XInternAtom(display, b"_NET_WM_PING", 0)
        root = x.XDefaultRootWindow(display)
        # StructureNotify and SubstructureNotify: clients send the answer to root with either.
        x.XSelectInput(display, root, xlib.STRUCTURE_NOTIFY_MASK | xlib.SUBSTRUCTURE_NOTIFY_MASK)
        token = time.monotonic_ns() & 0x7FFFFFFF
        event = xlib.Event()
        event.xclient.type = xlib.CLIENT_MESSAGE
        event.xclient.window = int(window)
        event.xclient.message_type = protocols
        event.xclient.format = 32
        event.xclient.l[0] = ping_atom
        event.xclient.l[1] = token
        event.xclient.l[2] = int(window)
        began = time.monotonic()
        x.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
        x.XFlush(display)
        fd = x.XConnectionNumber(display)
        while True:
            while x.XPending(display):
                got = xlib.Event()
                x.XNextEvent(display, ctypes.byref(got))
                c = got.xclient
                if got.type == xlib.CLIENT_MESSAGE and c.message_type == protocols and c.l[0] == ping_atom and c.l[1] == token:
                    return time.monotonic() - began
            left = began + timeout - time.monotonic()
            if left <= 0:
                return None
            select.select([fd], [], [], left)
    finally:
        x.XCloseDisplay(display)


def close_window(env, window):
    """Asks the window manager to close the window (_NET_CLOSE_WINDOW, as a task bar does):
    the window gets WM_DELETE_WINDOW, as from its title bar's close button."""
    x = xlib.load()
    display = x.XOpenDisplay(env["DISPLAY"].encode())
    if not display:
        raise RuntimeError("cannot open the rig's display")
    try:
        event = xlib.Event()
        event.xclient.type = xlib.CLIENT_MESSAGE
        event.xclient.window = int(window)
        event.xclient.message_type = x.XInternAtom(display, b"_NET_CLOSE_WINDOW", 0)
        event.xclient.format = 32
        event.xclient.l[1] = 2  # from a pager: the user's request
        mask = xlib.SUBSTRUCTURE_NOTIFY_MASK | xlib.SUBSTRUCTURE_REDIRECT_MASK
        x.XSendEvent(display, x.XDefaultRootWindow(display), 0, mask, ctypes.byref(event))
        x.XFlush(display)
    finally:
        x.XCloseDisplay(display)
