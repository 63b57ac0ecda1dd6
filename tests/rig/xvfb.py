"""A private X display on a free display number."""
import os
import select
import shutil
import subprocess
import time

from . import procs, xlib

# What an idle machine needs for Xvfb to come up, with room: a fraction of a second (it
# compiles its keymap with a separate xkbcomp at every start). A busy machine takes several
# times that, more with a cold disk behind parallel builds; the wait allows procs.SLOWDOWN
# times it and ends as soon as the display accepts a connection.
START_S = 10


class Xvfb:
    def __init__(self, width=1920, height=1080, depth=24):
        self.size = (width, height, depth)
        self.proc = None
        self.display = None

    def start(self):
        if not shutil.which("Xvfb"):
            raise RuntimeError("Xvfb is not installed (scripts/setup.sh installs it)")
        began = time.monotonic()
        deadline = began + procs.patient(START_S)
        read_fd, write_fd = os.pipe()
        w, h, d = self.size
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{w}x{h}x{d}",
             "-nolisten", "tcp", "-noreset", "+extension", "XTEST"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        try:
            number = self._read_display_number(read_fd, began, deadline)
            self.display = f":{number}"
            self._wait_accepting(began, deadline)
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_fd)
        return self

    def _read_display_number(self, fd, began, deadline):
        """The number Xvfb writes once it is ready (-displayfd)."""
        data = b""
        while not data.endswith(b"\n"):
            ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                raise TimeoutError(f"Xvfb did not report its display number within "
                                   f"{time.monotonic() - began:.1f} s")
            chunk = os.read(fd, 64)
            if not chunk:
                raise RuntimeError(f"Xvfb ended ({self.proc.wait()}) before it reported a display number")
            data += chunk
        return int(data.strip())

    def _wait_accepting(self, began, deadline):
        """Until a client's connection to the display is accepted: what every user of the
        display needs, whatever Xvfb reported before. Keys do not repeat on the display: a
        test's key is pressed and released as one, but a loaded machine may handle the release
        so late that the server would repeat the key meanwhile (an address typed with a
        digit twice)."""
        x = xlib.load()
        while True:
            connection = x.XOpenDisplay(self.display.encode())
            if connection:
                x.XAutoRepeatOff(connection)
                x.XSync(connection, 0)
                x.XCloseDisplay(connection)
                return
            if self.proc.poll() is not None:
                raise RuntimeError(f"Xvfb ended ({self.proc.returncode}) before {self.display} "
                                   f"accepted a connection")
            if time.monotonic() > deadline:
                raise TimeoutError(f"{self.display} accepted no connection within "
                                   f"{time.monotonic() - began:.1f} s")
            time.sleep(0.05)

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
