#!/usr/bin/env python3
"""Runs tolvekcast against the fake receiver inside the rig's private network, so it can be
tried on a machine with no receiver box without its broadcasts reaching any real LAN.

Usage (as root): python3 tests/tools/try_in_rig.py [--build DIR] [--script FILE] [--xvfb]

The program runs in the "pc" namespace on this desktop's X display (or on a private Xvfb
with --xvfb), with a private home; the fake receiver runs in the "rx" namespace with the
services of --script (default: every service the fake receiver has, with default options).
Ctrl-C or closing the program ends the run and removes the namespaces.
"""
import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from rig import netns, procs  # noqa: E402
from rig.env import PrivateHome  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402
from rig.xvfb import Xvfb  # noqa: E402


def default_script():
    sys.path.insert(0, HERE)
    from fake_receiver import __main__ as fake_main, core
    fake_main.load_service_modules()
    return {name: {} for name in core._REGISTRY}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(os.path.dirname(HERE)), "build"))
    parser.add_argument("--script", help="JSON file {service: options} for the fake receiver")
    parser.add_argument("--xvfb", action="store_true", help="use a private X display")
    args = parser.parse_args()

    script = default_script()
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            script = json.load(f)
    program = os.path.join(args.build, "tolvekcast")
    with netns.NetnsPair() as pair, FakeReceiver(script, pair) as receiver, PrivateHome() as home:
        display = Xvfb().start() if args.xvfb else None
        try:
            env = home.env(display.env() if display else None)
            print(f"fake receiver at {netns.RX_ADDR}, this PC at {netns.PC_ADDR}; "
                  f"events in {receiver.events_path}", flush=True)
            proc = pair.popen("pc", [program], env=env)
            try:
                proc.wait()
            except KeyboardInterrupt:
                procs.stop(proc)
        finally:
            if display:
                display.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
