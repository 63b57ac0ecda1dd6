"""The test compositor (tests/tools/test_compositor of the build tree) on a Wayland socket of
its own in a private runtime folder: a compositor that offers the remote-access protocol."""
import os
import re
import subprocess
import tempfile

from rig import procs

COMPOSITOR = os.path.join(os.environ.get("TVC_BUILD_DIR", "build"), "tests", "tools", "test_compositor")


class Compositor:
    """test_compositor on a socket of its own in a private runtime folder."""

    def __init__(self, *args):
        self._tmp = tempfile.TemporaryDirectory(prefix="tvc-wl-")
        self.runtime = self._tmp.name
        os.chmod(self.runtime, 0o700)
        self.socket = "tvc-test-0"
        self.args = args
        self.proc = None
        self.output = ""

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env.update({"XDG_RUNTIME_DIR": self.runtime, "WAYLAND_DISPLAY": self.socket})
        return env

    def __enter__(self):
        self.proc = subprocess.Popen([COMPOSITOR, "--socket", self.socket, *self.args], env=self.env(),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if line.strip() != "ready":
            self.proc.kill()
            raise RuntimeError("test compositor did not start: " + line + self.proc.stderr.read())
        return self

    def stop(self):
        """Ends the compositor and returns its counters."""
        if self.proc and self.proc.poll() is None:
            procs.stop(self.proc)
        if self.proc:
            self.output += self.proc.stdout.read()
            self.proc.stdout.close()
            self.proc.stderr.close()
            self.proc = None
        line = [l for l in self.output.splitlines() if l.startswith("compositor:")][-1]
        return {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", line)}

    def __exit__(self, *exc):
        if self.proc:
            self.stop()
        self._tmp.cleanup()
