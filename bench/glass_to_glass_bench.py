#!/usr/bin/env python3
"""Glass-to-glass benchmark of the whole program, started and used as a user would, in the
test rig (as root): the program runs in the rig's "pc" namespace on a private 1920x1080
Xvfb with a private home and PulseAudio daemon; the fake receiver in "rx" answers the
command port, the control channel and the cast session; the user's steps are typed and
clicked with xdotool (the receiver's pincode into the entry, confirm, share).
build/bench/glass_to_glass_bench, also in "rx", takes the receiver's video and sound
ports: it decodes both as they arrive and times a square painted on the program's display
and a click played into the default sink (see its header for what is measured).

Usage: python3 bench/glass_to_glass_bench.py [--build DIR] [--changes N] [--warmup N]
                                             [--no-sound] [--keep-log PATH] [--trace PATH]
"""
import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def parse():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--changes", type=int, default=200)
    parser.add_argument("--warmup", type=int, default=10)
    parser.add_argument("--no-sound", action="store_true")
    parser.add_argument("--keep-log", metavar="PATH", help="copy the program's log there")
    parser.add_argument("--trace", metavar="PATH", help="a line per received picture (see the C++ side)")
    return parser.parse_args()


ARGS = parse()
os.environ["TVC_BUILD_DIR"] = os.path.abspath(ARGS.build)
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, os.path.join(ROOT, "tests", "core"))
sys.path.insert(0, os.path.join(ROOT, "tests", "audio"))

from audio_check import Probe  # noqa: E402
from tvcprogram import Rig, settings_keys, write_settings  # noqa: E402
from rig import procs  # noqa: E402
from rig.pulse import PulseAudio  # noqa: E402
from rig.receiver import FakeReceiver  # noqa: E402

RECEIVER = "198.18.0.2"
THIS_PC = "198.18.0.1"
AUDIO_PORT = 51100
# Window-relative centre of the share button in the main window at 860 x 640.
SHARE = (252, 447)


def pincode(build):
    out = subprocess.run([os.path.join(build, "tests", "tools", "pincode_probe"), "--ip", RECEIVER,
                          "--local", THIS_PC], capture_output=True, text=True, timeout=30, check=True)
    codes = dict(line.split(" ", 1) for line in out.stdout.split("\n") if line)
    return codes["digits6"]


def default_sink(pulse):
    return next((line.split(":", 1)[1].strip() for line in pulse.pactl("info").stdout.splitlines()
                 if line.startswith("Default Sink")), None)


def main():
    build = os.environ["TVC_BUILD_DIR"]
    bench = os.path.join(build, "bench", "glass_to_glass_bench")
    code = pincode(build)
    script = {
        "command_port": {"name": "Room-1", "feature": "100000"},
        "control": {"heartbeat": "on",
                    "pushes": [{"at": 0.3, "lines": [{"castMode": 1, "castState": 1, "multiScreen": 1}]}]},
        "rtsp": {"audio_data_port": AUDIO_PORT, "audio_control_port": AUDIO_PORT + 1},
        "reverse_control": {},
        "mirror_state": {},
    }
    with PulseAudio() as pulse, Rig(pulse=pulse) as rig, FakeReceiver(script, rig.pair) as receiver:
        home = rig.home()
        write_settings(os.path.join(home.app_data, "settings.ini"),
                       settings_keys({("other", "first_time_run"): "0"}))
        env = rig.display_env
        run = rig.start(home, pulse=pulse)
        # Connect: the pincode typed into the entry, then the confirm button.
        run.type_and_confirm(code)
        receiver.wait_event("control", "connect", timeout=20)
        procs.wait_for(lambda: run.said("startNetworkMonitor") or None, 15, what="the connected page")
        # The share button waits for the receiver's permission (its cast mode) to arrive; the
        # window traces it on Qt's debug stream (standard error).
        procs.wait_for(lambda: run.said('"castMode"') or None, 15, what="the cast mode")
        time.sleep(0.5)

        go = os.path.join(home.root, "go")
        argv = [bench, "--address", RECEIVER, "--changes", str(ARGS.changes), "--warmup", str(ARGS.warmup),
                "--go", go]
        if ARGS.no_sound:
            argv.append("--no-sound")
        if ARGS.trace:
            argv += ["--trace", os.path.abspath(ARGS.trace)]
        measure = Probe(rig.pair.prefix("rx") + argv, pulse.env(env))
        try:
            measure.wait_line("listening", 10)
            run.click_in_window(SHARE)
            measure.wait_line("pictures", 60)
            if not ARGS.no_sound:
                # The cast records the default sink's monitor once its stream is connected.
                procs.wait_for(lambda: "Connected to " in run.log() or None, 20,
                               what="the cast's sound capture")
                print("default_sink", default_sink(pulse))
                print("capture", next(line.split("Connected to ", 1)[1].strip()
                                      for line in run.log().splitlines() if "Connected to " in line))
            with open(go, "w"):
                pass
            status = measure.wait(timeout=60 + 3 * (ARGS.changes + ARGS.warmup))
            for line in measure.lines:
                if line not in ("listening", "pictures"):
                    print(line)
            if status != 0:
                print("\n".join(measure.log[-20:]), file=sys.stderr)
            # The sender's own count, once a second: pictures sent in the last second.
            fps = sorted(int(line.split(" FPS ")[0].split()[-1]) for line in run.log().splitlines()
                         if "desktop_namager:: " in line and " FPS " in line)
            if fps:
                print("sender_pictures_per_second_min", fps[0], "median", fps[len(fps) // 2])
            if ARGS.keep_log:
                with open(ARGS.keep_log, "w", encoding="utf-8") as f:
                    f.write(run.log())
            print("program", "running" if run.proc.poll() is None else f"ended {run.proc.returncode}")
        except Exception:
            print("the program's log, last lines:\n" + "\n".join(run.log().splitlines()[-40:]), file=sys.stderr)
            raise
        finally:
            measure.kill()
            run.stop()
        return status


if __name__ == "__main__":
    sys.exit(main())
