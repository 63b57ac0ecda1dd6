"""Small watches of the whole program in the rig, for tests that load it from outside (floods
of discovery replies or of the control channel): how busy its GUI thread is, how much memory
it holds, how long text typed into an open field takes to show, how long SIGTERM takes to end
it. Each takes what it watches as arguments and returns a figure; the test decides what the
figure must be."""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig import procs, screenshot  # noqa: E402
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


def typed_text_delay(display, env, region, text, timeout=10.0, window=None, least_pixels=1):
    """Types text into the widget with the keyboard focus (of window, focused first when
    given) and returns the seconds from the typing until the start of the screenshot that
    showed at least least_pixels of the screen's region (x, y, w, h) changed (a blinking text
    cursor changes a few: ask for more where that matters), or None when none had after
    procs.patient(timeout) seconds."""
    before = screenshot.grab(display, region=region)
    if window is not None:
        xdotool(env, "windowfocus", "--sync", window)
    began = time.monotonic()
    xdotool(env, "type", "--delay", "20", text, timeout=procs.patient(timeout))
    while time.monotonic() - began < procs.patient(timeout):
        grabbed = time.monotonic()
        if changed_pixels(before, screenshot.grab(display, region=region)) >= least_pixels:
            return grabbed - began
        time.sleep(0.05)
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
