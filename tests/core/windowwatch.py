"""Small watches of the whole program in the rig, for tests that load it from outside: how
busy its GUI thread is, how long text typed into an open field takes to show, how long
SIGTERM takes to end it. Each returns a figure; the test decides what it must be."""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig import procs  # noqa: E402


def gui_busy_fraction(pid, seconds):
    """The share of one core that the GUI thread (the main thread) used over the next
    `seconds`."""
    began, used = time.monotonic(), procs.thread_cpu_seconds(pid)
    time.sleep(seconds)
    return (procs.thread_cpu_seconds(pid) - used) / (time.monotonic() - began)


def changed_pixels(before, after):
    """How many pixels differ between two screenshot.Images of one size."""
    a, b = before.data, after.data
    return sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])


def typed_text_delay(rig, region, text, timeout, least_pixels=100):
    """Types text (xdotool, into the window with the keyboard focus) and returns the seconds
    from the typing until the start of the screenshot that showed at least least_pixels of
    the screen's region (x, y, w, h) changed (more than a blinking text cursor does), or None
    when none had after procs.patient(timeout) seconds."""
    before = rig.screenshot(region=region)
    began = time.monotonic()
    subprocess.run(["xdotool", "type", "--delay", "20", text], env=rig.display_env,
                   capture_output=True, timeout=procs.patient(timeout))
    while time.monotonic() - began < procs.patient(timeout):
        grabbed = time.monotonic()
        if changed_pixels(before, rig.screenshot(region=region)) >= least_pixels:
            return grabbed - began
        time.sleep(0.05)
    return None


def sigterm_to_exit(run, timeout=10.0):
    """Sends SIGTERM to a tvcprogram Run; returns (seconds until it ended, exit status).
    The status is None when it had not ended after procs.patient(timeout) seconds (it is
    then killed)."""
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
