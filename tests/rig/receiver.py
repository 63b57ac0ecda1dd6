"""Runs the fake receiver (tests/tools/fake_receiver) in the rig's "rx" namespace and reads
back what it recorded."""
import json
import os
import subprocess
import sys
import tempfile
import time

from . import procs

TOOLS_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools")


class FakeReceiver:
    def __init__(self, script, pair=None, side="rx", bind=None):
        """script: {service: options}. Without a pair the receiver runs in this namespace."""
        self.script = script
        self.pair = pair
        self.side = side
        self.bind = bind or (pair.addr[side] if pair else "127.0.0.1")
        self.proc = None
        self._tmp = None

    @property
    def events_path(self):
        return os.path.join(self.record_dir, "events.jsonl")

    def start(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="tvc-receiver-")
        self.record_dir = os.path.join(self._tmp.name, "record")
        script_path = os.path.join(self._tmp.name, "script.json")
        with open(script_path, "w", encoding="utf-8") as f:
            json.dump(self.script, f)
        argv = [sys.executable, "-m", "fake_receiver", "--script", script_path,
                "--record", self.record_dir, "--bind", self.bind]
        if self.pair:
            argv = self.pair.prefix(self.side) + argv
        env = dict(os.environ, PYTHONPATH=TOOLS_DIR, PYTHONDONTWRITEBYTECODE="1")
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        ready = os.path.join(self.record_dir, "ready")
        try:
            procs.wait_for(lambda: os.path.exists(ready) or self.proc.poll() is not None, 10.0,
                           what="the fake receiver to listen")
            if self.proc.poll() is not None:
                raise RuntimeError("fake receiver ended: " + self.proc.stderr.read().decode(errors="replace"))
        except Exception:
            self.stop()
            raise
        return self

    def events(self, service=None, event=None):
        if not os.path.exists(self.events_path):
            return []
        entries = []
        with open(self.events_path, encoding="utf-8") as f:
            for line in f:
                if not line.endswith("\n"):
                    continue
                try:
                    entries.append(json.loads(line))
                except ValueError:
                    # Seen once under a full suite's load: a line that did not parse. Say
                    # which; the callers poll, so a read torn mid-write is read whole next time.
                    sys.stderr.write(f"fake receiver events: unreadable line {line!r}\n")
        return [e for e in entries
                if (service is None or e["service"] == service) and (event is None or e["event"] == event)]

    def cue(self, name):
        """Lets the scripted steps that wait for this cue go (a push's "cue")."""
        cues = os.path.join(self.record_dir, "cues")
        os.makedirs(cues, exist_ok=True)
        with open(os.path.join(cues, name), "w"):
            pass

    def wait_event(self, service, event, timeout=10.0, count=1):
        """Waits until at least count matching events exist; returns them all."""
        return procs.wait_for(lambda: (lambda found: found if len(found) >= count else None)(
            self.events(service, event)), timeout, what=f"{count} x {service}/{event}")

    def stop(self):
        procs.stop(self.proc)
        if self.proc is not None and self.proc.stderr:
            self.proc.stderr.close()

    def cleanup(self):
        self.stop()
        if self._tmp is not None:
            self._tmp.cleanup()
            self._tmp = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.cleanup()
