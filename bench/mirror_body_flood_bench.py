#!/usr/bin/env python3
"""What request bodies from the receiver's address cost the mirror receiver, in the whole
program started and connected as a user would, in the test rig (as root): the program runs
in the rig's "pc" namespace on a private Xvfb with a private home and PulseAudio daemon, the
fake receiver in "rx" answers the command port and the control channel, and the receiver's
address is typed into the main window's entry. Then, from "rx", CONNECTIONS connections to
the mirror receiver (TCP 51040) each send a SETUP with the same body again as soon as the
last one is answered, while one more connection sends an OPTIONS, waits for its answer,
pauses 0.1 s, and so on. After SECONDS it prints the bodies answered per second, the
honest OPTIONS's waits (count, median, 95th percentile, maximum) and the CPU time the
program used in that time.

Usage: python3 bench/mirror_body_flood_bench.py [--build DIR] [--body STEP] [--connections N]
                                                [--seconds S]
  --body: a SETUP body as tests/core/rx_rtsp_client.py names it (default colliding:65000:
          8,000 objects numbered to collide in a hash of the numbers; consecutive:65000 is
          the same list numbered 2 to 8,001)
"""
import argparse
import json
import os
import socket
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, os.path.join(ROOT, "tests", "core"))

RECEIVER = "198.18.0.2"
THIS_PC = "198.18.0.1"
PORT = 51040
# The mirror receiver serves 48 connections at a time.
CONNECTIONS = 47


def parse(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--body", default="colliding:65000")
    parser.add_argument("--connections", type=int, default=CONNECTIONS)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--flood", action="store_true", help="(the part that runs in rx)")
    return parser.parse_args(argv)


# ---- in "rx": the connections -------------------------------------------------------

def flood(args):
    import rx_rtsp_client as client
    setup = client.request(f"setup:{args.body}", 1)
    options = client.request("options", 1)
    deadline = time.monotonic() + args.seconds
    answered = [0] * args.connections
    waits = []

    def resend(slot):
        while time.monotonic() < deadline:
            try:
                with socket.create_connection((THIS_PC, PORT), timeout=10) as sock:
                    sock.settimeout(60)
                    buffered = b""
                    while time.monotonic() < deadline:
                        sock.sendall(setup)
                        head, _, buffered = client.read_reply(sock, buffered)
                        if head is None:
                            break
                        answered[slot] += 1
            except OSError:
                time.sleep(0.1)

    threads = [threading.Thread(target=resend, args=(slot,), daemon=True) for slot in range(args.connections)]
    for thread in threads:
        thread.start()
    time.sleep(min(1.0, args.seconds / 4))
    with socket.create_connection((THIS_PC, PORT), timeout=10) as sock:
        sock.settimeout(60)
        buffered = b""
        while time.monotonic() < deadline:
            started = time.monotonic()
            sock.sendall(options)
            head, _, buffered = client.read_reply(sock, buffered)
            if head is None:
                break
            waits.append(time.monotonic() - started)
            time.sleep(0.1)
    for thread in threads:
        thread.join(timeout=70)
    print(json.dumps({"answered": sum(answered), "waits": waits}), flush=True)


# ---- in the rig: the program ----------------------------------------------------------

def measure(args):
    os.environ["TVC_BUILD_DIR"] = os.path.abspath(args.build)
    from tvcprogram import Rig, settings_keys, write_settings
    from rig import procs
    from rig.pulse import PulseAudio
    from rig.receiver import FakeReceiver

    script = {"command_port": {"name": "Room-1", "feature": "100000"},
              "control": {"heartbeat": "on",
                          "pushes": [{"at": 0.3, "lines": [{"castMode": 1, "castState": 1, "multiScreen": 1}]}]}}
    with PulseAudio() as pulse, Rig(pulse=pulse) as rig, FakeReceiver(script, rig.pair) as receiver:
        home = rig.home()
        write_settings(os.path.join(home.app_data, "settings.ini"),
                       settings_keys({("other", "first_time_run"): "0"}))
        run = rig.start(home, pulse=pulse)
        try:
            run.type_and_confirm(RECEIVER)
            receiver.wait_event("control", "connect", timeout=20)
            procs.wait_for(lambda: rig.pair.run("pc", ["ss", "-ltnH", f"sport = :{PORT}"], capture_output=True,
                                                text=True, timeout=20).stdout.strip() or None,
                           20, what=f"the mirror receiver on {PORT}")
            load_before = os.getloadavg()[0]
            cpu_before = process_cpu_seconds(run.pid)
            done = rig.pair.run("rx", [sys.executable, os.path.abspath(__file__), "--flood", "--body", args.body,
                                       "--connections", str(args.connections), "--seconds", str(args.seconds)],
                                capture_output=True, text=True, timeout=args.seconds + 120)
            cpu = process_cpu_seconds(run.pid) - cpu_before
            if done.returncode != 0:
                print(done.stderr, file=sys.stderr)
                return 1
            result = json.loads(done.stdout.splitlines()[-1])
            waits = sorted(result["waits"])
            print(f"body {args.body}, {args.connections} connections re-sending it, {args.seconds:g} s, "
                  f"load {load_before:.1f} -> {os.getloadavg()[0]:.1f}")
            print(f"bodies answered per second {result['answered'] / args.seconds:.1f}")
            if waits:
                print(f"honest OPTIONS waits: {len(waits)}, median {1000 * statistics.median(waits):.1f} ms, "
                      f"p95 {1000 * waits[int(0.95 * (len(waits) - 1))]:.1f} ms, max {1000 * waits[-1]:.1f} ms")
            else:
                print("honest OPTIONS waits: none answered")
            print(f"program CPU {cpu:.2f} s in {args.seconds:g} s")
            print("program", "running" if run.proc.poll() is None else f"ended {run.proc.returncode}")
            return 0 if waits and run.proc.poll() is None else 1
        finally:
            run.stop()


def process_cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


if __name__ == "__main__":
    ARGS = parse(sys.argv[1:])
    sys.exit(flood(ARGS) if ARGS.flood else measure(ARGS))
