"""Runs a command under a private X display and PulseAudio daemon, then stops both.

Usage: python3 tests/rig/session.py [--screen WxH] [--wm] -- COMMAND [ARGS...]
The command gets DISPLAY, XDG_RUNTIME_DIR and PULSE_SERVER of the private servers; its
exit status is returned. --screen sets the display's size (1920x1080), --wm runs openbox
on it.
"""
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig.pulse import PulseAudio  # noqa: E402
from rig.wm import WindowManager  # noqa: E402
from rig.xvfb import Xvfb  # noqa: E402


def main(argv):
    options = []
    if "--" in argv:
        options, argv = argv[:argv.index("--")], argv[argv.index("--") + 1:]
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    screen = (1920, 1080)
    if "--screen" in options:
        width, height = options[options.index("--screen") + 1].lower().split("x")
        screen = (int(width), int(height))
    with Xvfb(*screen) as display, PulseAudio() as pulse:
        env = pulse.env(display.env())
        if "--wm" in options:
            with WindowManager(display):
                return run(argv, env)
        return run(argv, env)


def run(argv, env):
    child = subprocess.Popen(argv, env=env)
    # Ended from outside (a cancelled job, a time limit): the command hears it and ends, and
    # the display and the sound server then go with this process instead of staying behind.
    signal.signal(signal.SIGTERM, lambda signum, frame: child.send_signal(signum))
    return child.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
