#!/usr/bin/env python3
"""Start-up benchmark of the whole program, in the test rig (as root): the program runs in
the rig's "pc" namespace (it broadcasts discovery as it starts), on a private 1920x1080
Xvfb, with a private home and a private PulseAudio daemon whose "MiravaAudio" sink already
exists, so that start-up finds it and creates nothing. startup_timer starts it ROUNDS
times and measures exec -> main window shown and exec -> event loop running.

Usage: python3 bench/startup_bench.py [--build DIR] [--rounds N] [--program PATH ...]
                                      [--env NAME=VALUE ...]
One round before the measured ones makes the settings file (so no first-run prompt) and
the caches of a fresh home. With several --program options (e.g. the previous build's
copy and the new one) the rounds are interleaved, one start of each program per round in
alternating order, so that both see the same load; each gets its own summary. --env adds
a variable to the program's environment. The load average is printed before and after.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

from rig import netns  # noqa: E402
from rig.env import PrivateHome  # noqa: E402
from rig.pulse import PulseAudio  # noqa: E402
from rig.xvfb import Xvfb  # noqa: E402

ROUND_RE = re.compile(r"window shown\s+([\d.]+) ms, event loop running\s+([\d.]+) ms")


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def summary(what, values):
    return (f"{what:<28} median {statistics.median(values):7.1f} ms  min {min(values):7.1f}  "
            f"max {max(values):7.1f}  ({len(values)} rounds)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"))
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--program", action="append", default=[],
                        help="program to measure (repeat to interleave; default BUILD/tolvekcast)")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra variable in the program's environment")
    args = parser.parse_args()
    programs = [os.path.abspath(p) for p in args.program] or [os.path.join(args.build, "tolvekcast")]
    timer = os.path.join(args.build, "bench", "startup_timer")
    with netns.NetnsPair() as pair, Xvfb(1920, 1080) as display, PulseAudio() as pulse, \
            PrivateHome() as home:
        pulse.pactl("load-module", "module-null-sink", "sink_name=MiravaAudio")
        env = home.env(display.env())
        env["PULSE_SERVER"] = pulse.server
        env["LANG"] = env["LC_ALL"] = "C.UTF-8"
        for name in ("XDG_SESSION_TYPE", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        for item in args.env:
            name, _, value = item.partition("=")
            env[name] = value
        for program in programs:
            warm = pair.run("pc", [timer, "--rounds", "1", program], env=env, capture_output=True,
                            text=True, timeout=120)
            if warm.returncode != 0:
                sys.stderr.write(warm.stderr)
                return 1
        print(f"load average before: {load_average()}", flush=True)
        if len(programs) == 1:
            result = pair.run("pc", [timer, "--rounds", str(args.rounds), programs[0]], env=env,
                              stdout=subprocess.PIPE, text=True, timeout=60 + 20 * args.rounds)
            sys.stdout.write(result.stdout)
            print(f"load average after: {load_average()}")
            return result.returncode
        shown = {p: [] for p in programs}
        loop = {p: [] for p in programs}
        for r in range(args.rounds):
            order = programs if r % 2 == 0 else list(reversed(programs))
            for program in order:
                result = pair.run("pc", [timer, "--rounds", "1", program], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=80)
                match = ROUND_RE.search(result.stdout)
                if result.returncode != 0 or not match:
                    sys.stderr.write(f"{program}: {result.stderr}")
                    return 1
                shown[program].append(float(match.group(1)))
                loop[program].append(float(match.group(2)))
                print(f"round {r + 1:2d}: {program}: window shown {match.group(1)} ms, "
                      f"event loop running {match.group(2)} ms", flush=True)
        for program in programs:
            print(program)
            print("  " + summary("exec -> main window shown:", shown[program]))
            print("  " + summary("exec -> event loop running:", loop[program]))
        print(f"load average after: {load_average()}")
        return 0


if __name__ == "__main__":
    sys.exit(main())
