"""Runs a command under a private X display and PulseAudio daemon, then stops both.

Usage: python3 tests/rig/session.py -- COMMAND [ARGS...]
The command gets DISPLAY, XDG_RUNTIME_DIR and PULSE_SERVER of the private servers; its
exit status is returned.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig.pulse import PulseAudio  # noqa: E402
from rig.xvfb import Xvfb  # noqa: E402


def main(argv):
    if "--" in argv:
        argv = argv[argv.index("--") + 1:]
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    with Xvfb(1920, 1080) as display, PulseAudio() as pulse:
        env = pulse.env(display.env())
        return subprocess.call(argv, env=env)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
