"""A private PulseAudio daemon with its own runtime folder and a null sink "Speaker"."""
import os
import shutil
import subprocess
import tempfile

from . import procs


class PulseAudio:
    def __init__(self, sinks=("Speaker",)):
        self.sinks = sinks
        self.proc = None
        self._tmp = None
        self.runtime_dir = None

    @property
    def server(self):
        return f"unix:{os.path.join(self.runtime_dir, 'pulse', 'native')}"

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        env["PULSE_SERVER"] = self.server
        env["PULSE_RUNTIME_PATH"] = os.path.join(self.runtime_dir, "pulse")
        # A client finds no cookie and writes one, by default under HOME: the user's, for the
        # rig's own calls and the tools a test runs. The daemon takes anyone (auth-anonymous).
        env["PULSE_COOKIE"] = os.path.join(self.runtime_dir, "cookie")
        return env

    def start(self):
        if not shutil.which("pulseaudio"):
            raise RuntimeError("pulseaudio is not installed (scripts/setup.sh installs it)")
        self._tmp = tempfile.TemporaryDirectory(prefix="tvc-pulse-")
        self.runtime_dir = self._tmp.name
        os.makedirs(os.path.join(self.runtime_dir, "pulse"), mode=0o700)
        os.makedirs(os.path.join(self.runtime_dir, "home"), mode=0o700)
        env = self.env()
        env["HOME"] = os.path.join(self.runtime_dir, "home")
        argv = ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=yes",
                "-n", "--use-pid-file=no", "--log-target=stderr", "--log-level=error",
                "-L", "module-native-protocol-unix auth-anonymous=1"]
        for sink in self.sinks:
            argv += ["-L", f"module-null-sink sink_name={sink}"]
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        socket_path = self.server[len("unix:"):]
        try:
            procs.wait_for(lambda: os.path.exists(socket_path) or self.proc.poll() is not None,
                           10.0, what="the PulseAudio socket")
            if self.proc.poll() is not None:
                raise RuntimeError("pulseaudio ended: " + self.proc.stderr.read().decode(errors="replace"))
            procs.wait_for(lambda: self.pactl("info").returncode == 0, 10.0,
                           what="PulseAudio to answer")
        except Exception:
            self.stop()
            raise
        return self

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env(), capture_output=True, text=True,
                              timeout=10)

    def state(self):
        """What a program must leave as it found it: sinks, sources, defaults, modules."""
        state = {}
        for what in ("sinks", "sources", "modules"):
            state[what] = self.pactl("list", "short", what).stdout
        info = self.pactl("info").stdout.splitlines()
        state["defaults"] = [line for line in info if line.startswith(("Default Sink", "Default Source"))]
        return state

    def stop(self):
        procs.stop(self.proc)
        if self.proc is not None and self.proc.stderr:
            self.proc.stderr.close()
        if self._tmp is not None:
            self._tmp.cleanup()
            self._tmp = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
