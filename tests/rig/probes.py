"""Running the probes of tests/tools/ (small programs that print one timed event per line:
"<seconds since start> <event> <rest>") and reading what they printed."""
import os
import subprocess


def build_dir():
    return os.environ.get("TVC_BUILD_DIR", os.path.join(os.path.dirname(os.path.dirname(
        os.path.dirname(os.path.abspath(__file__)))), "build"))


def path(name):
    return os.path.join(build_dir(), "tests", "tools", name)


class Event:
    def __init__(self, line):
        stamp, _, rest = line.partition(" ")
        self.t = float(stamp)
        self.name, _, self.rest = rest.partition(" ")
        self.line = line

    def __repr__(self):
        return self.line


class Probe:
    """Starts a probe in the background; finish() waits for it and parses its output."""

    def __init__(self, name, args, env=None, prefix=()):
        self.argv = list(prefix) + [path(name)] + list(args)
        self.proc = subprocess.Popen(self.argv, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.events = None
        self.stderr = ""

    def finish(self, timeout):
        try:
            out, self.stderr = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, self.stderr = self.proc.communicate()
            raise
        self.events = [Event(line) for line in out.splitlines() if line.strip()]
        return self.events

    def named(self, name, rest=None):
        return [e for e in self.events if e.name == name and (rest is None or e.rest == rest)]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()
