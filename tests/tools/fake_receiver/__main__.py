"""python3 -m fake_receiver --script SCRIPT.json --record DIR [--bind ADDR] [--seconds S]

The script is a JSON object {"service name": {options}, ...}. When every service listens,
the file DIR/ready is written. Runs until SIGTERM/SIGINT or for --seconds.
"""
import argparse
import importlib
import json
import os
import pkgutil
import signal
import sys
import threading

from . import core


def load_service_modules():
    package_dir = os.path.dirname(__file__)
    for module in pkgutil.iter_modules([package_dir]):
        if module.name not in ("core", "__main__"):
            importlib.import_module(f"{__package__}.{module.name}")


def main():
    parser = argparse.ArgumentParser(prog="fake_receiver")
    parser.add_argument("--script", required=True, help="JSON file: {service: options}")
    parser.add_argument("--record", required=True, help="folder for events.jsonl and ready")
    parser.add_argument("--bind", default="0.0.0.0")
    parser.add_argument("--seconds", type=float, default=None)
    args = parser.parse_args()

    load_service_modules()
    with open(args.script, encoding="utf-8") as f:
        script = json.load(f)
    os.makedirs(args.record, exist_ok=True)
    record = core.Recorder(os.path.join(args.record, "events.jsonl"))

    services = [core.service_class(name)(options or {}, args.bind, record)
                for name, options in script.items()]
    for svc in services:
        svc.start()
    record("fake_receiver", "ready", services=list(script))
    with open(os.path.join(args.record, "ready"), "w") as f:
        f.write(str(os.getpid()))

    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    done.wait(args.seconds)
    for svc in services:
        svc.stop()
    record("fake_receiver", "stopped")
    record.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
