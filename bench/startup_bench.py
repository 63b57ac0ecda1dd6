#!/usr/bin/env python3
"""Start-up benchmark of the whole program, in the test rig (as root): the program runs in
the rig's "pc" namespace (it broadcasts discovery as it starts), on a private 1920x1080
Xvfb, with a private home and a private PulseAudio daemon whose "MiravaAudio" sink already
exists, so that start-up finds it and creates nothing. startup_timer starts it ROUNDS
times and measures exec -> main window shown and exec -> event loop running.

Usage: python3 bench/startup_bench.py [--build DIR] [--rounds N]
One round before the measured ones makes the settings file (so no first-run prompt) and
the caches of a fresh home.
"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

from rig import netns  # noqa: E402
from rig.env import PrivateHome  # noqa: E402
from rig.pulse import PulseAudio  # noqa: E402
from rig.xvfb import Xvfb  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"))
    parser.add_argument("--rounds", type=int, default=21)
    args = parser.parse_args()
    program = os.path.join(args.build, "tolvekcast")
    timer = os.path.join(args.build, "bench", "startup_timer")
    with netns.NetnsPair() as pair, Xvfb(1920, 1080) as display, PulseAudio() as pulse, \
            PrivateHome() as home:
        pulse.pactl("load-module", "module-null-sink", "sink_name=MiravaAudio")
        env = home.env(display.env())
        env["PULSE_SERVER"] = pulse.server
        env["LANG"] = env["LC_ALL"] = "C.UTF-8"
        for name in ("XDG_SESSION_TYPE", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        warm = pair.run("pc", [timer, "--rounds", "1", program], env=env, capture_output=True,
                        text=True, timeout=120)
        if warm.returncode != 0:
            sys.stderr.write(warm.stderr)
            return 1
        result = pair.run("pc", [timer, "--rounds", str(args.rounds), program], env=env,
                          stdout=subprocess.PIPE, text=True, timeout=60 + 20 * args.rounds)
        sys.stdout.write(result.stdout)
        return result.returncode


if __name__ == "__main__":
    sys.exit(main())
