"""A private X display on a free display number."""
import os
import shutil
import subprocess

from . import procs


class Xvfb:
    def __init__(self, width=1920, height=1080, depth=24):
        self.size = (width, height, depth)
        self.proc = None
        self.display = None

    def start(self):
        if not shutil.which("Xvfb"):
            raise RuntimeError("Xvfb is not installed (scripts/setup.sh installs it)")
        read_fd, write_fd = os.pipe()
        w, h, d = self.size
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{w}x{h}x{d}",
             "-nolisten", "tcp", "-noreset", "+extension", "XTEST"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        try:
            number = self._read_display_number(read_fd)
        finally:
            os.close(read_fd)
        self.display = f":{number}"
        return self

    def _read_display_number(self, fd):
        import select
        data = b""
        while not data.endswith(b"\n"):
            ready, _, _ = select.select([fd], [], [], 10.0)
            if not ready:
                self.stop()
                raise TimeoutError("Xvfb did not report its display number within 10 s")
            chunk = os.read(fd, 64)
            if not chunk:
                self.stop()
                raise RuntimeError("Xvfb ended before it reported a display number")
            data += chunk
        return int(data.strip())

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["DISPLAY"] = self.display
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def stop(self):
        procs.stop(self.proc)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
