"""Small watches of a running program's window for the flood tests: how busy its GUI thread
is, whether typed text shows, how long it takes to obey SIGTERM, how much memory it holds.
Each takes what it watches as arguments (a pid, a display, a window region), so any rig
test can use it."""
import signal
import time

from rig import procs, screenshot
from tvcprogram import xdotool


def busy_fraction(pid, seconds, tid=None):
    """The share of the interval that a thread of pid (the GUI thread by default) spent on
    the CPU, watched for that many seconds from now."""
    began_cpu = procs.thread_cpu_seconds(pid, tid)
    began = time.monotonic()
    time.sleep(seconds)
    return (procs.thread_cpu_seconds(pid, tid) - began_cpu) / (time.monotonic() - began)


def rss_kb(pid):
    return procs.status_kb(pid, "VmRSS")


def typed_text_shows(display, env, window, region, text, timeout=10.0):
    """Types text into the focused widget of window and waits (patiently) until the screen
    region changes from what it showed just before; returns the seconds that took. The
    caller puts the focus where the text should go."""
    before = screenshot.grab(display, region=region).data
    xdotool(env, "windowfocus", "--sync", window)
    began = time.monotonic()
    xdotool(env, "type", "--delay", "30", text)
    procs.wait_for(lambda: screenshot.grab(display, region=region).data != before, timeout,
                   interval=0.2, what=f"the typed text {text!r} to show")
    return time.monotonic() - began


def seconds_to_exit(run, timeout=10.0):
    """Sends SIGTERM to a tvcprogram.Run and returns (seconds until it ended, exit status);
    the wait is patient, so a program that ignores the signal fails the caller's assertion
    on the status only after a long while."""
    began = time.monotonic()
    run.proc.send_signal(signal.SIGTERM)
    status = run.wait(timeout)
    return time.monotonic() - began, status
