"""A light EWMH window manager (openbox) on a rig display, and what tests read from it.

    with Xvfb(1366, 768) as display, WindowManager(display) as wm:
        ...
        wm.states(window_id)   # {"_NET_WM_STATE_HIDDEN", ...}: minimised, above, ...
        wm.active()            # id of the active window (_NET_ACTIVE_WINDOW), or None

With it, minimising, raising, activating and placing windows behave as on a desktop.
WindowManager(display, compositor=True) also runs xcompmgr, so translucent windows show
what is behind them (without it their see-through parts are black on screen);
wm.start_compositor() and wm.stop_compositor() start and end it while windows are up.
"""
import os
import re
import shlex
import shutil
import subprocess
import tempfile

from . import procs

# Only what the rig needs: no desktop margins, no decorations on frameless windows (the
# program's own), focus follows clicks, new windows get the focus.
OPENBOX_RC = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy><center>yes</center></placement>
  <desktops><number>1</number></desktops>
  <margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>
</openbox_config>
"""


def _xprop(env, *args):
    out = subprocess.run(["xprop", *args], env=env, capture_output=True, text=True, timeout=10)
    return out.stdout if out.returncode == 0 else ""


def _selection_owned(env, selection):
    """Whether an X selection has an owner (no command-line tool of the set-up asks this:
    a tiny libX11 call does)."""
    import ctypes
    try:
        x = ctypes.CDLL("libX11.so.6")
    except OSError:
        return False
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x.XOpenDisplay(env["DISPLAY"].encode())
    if not d:
        return False
    try:
        return x.XGetSelectionOwner(d, x.XInternAtom(d, selection.encode(), 0)) != 0
    finally:
        x.XCloseDisplay(d)


class WindowManager:
    def __init__(self, display, compositor=False):
        self.display = display
        self.compositor = compositor
        self.proc = None
        self.compositor_proc = None
        self._dir = None

    def start(self):
        if not shutil.which("openbox"):
            raise RuntimeError("openbox is not installed (scripts/setup.sh installs it)")
        self._dir = tempfile.mkdtemp(prefix="tvc-wm-")
        rc = os.path.join(self._dir, "rc.xml")
        with open(rc, "w") as f:
            f.write(OPENBOX_RC)
        env = self.env()
        env["HOME"] = self._dir
        env["XDG_CONFIG_HOME"] = self._dir
        env["XDG_CACHE_HOME"] = self._dir
        # Openbox redirects the display's map requests, and names its supporting window, long
        # before it reads them: its start-up moves what has come by then into its own queue,
        # which it only looks at again when the next event reaches it. A window mapped in that
        # gap stays unmapped on a display where nothing else happens (on a busy machine, one
        # start in twenty). The start-up command runs once the start-up is over, just before
        # openbox waits for events: from then on a map request is handled as it comes.
        self._ready = os.path.join(self._dir, "ready")
        self.proc = subprocess.Popen(["openbox", "--sm-disable", "--config-file", rc,
                                      "--startup", f"touch {shlex.quote(self._ready)}"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            procs.wait_for(self._running, 10.0, interval=0.05, what="openbox to finish its start-up")
            if self.compositor:
                self.start_compositor()
        except Exception:
            self.stop()
            raise
        return self

    def start_compositor(self):
        """Starts xcompmgr (also while windows are up) and waits until it composites."""
        if not shutil.which("xcompmgr"):
            raise RuntimeError("xcompmgr is not installed (scripts/setup.sh installs it)")
        self.compositor_proc = subprocess.Popen(["xcompmgr", "-n"], env=self.env(),
                                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.wait_for(self._compositing, 10.0, interval=0.05, what="xcompmgr to composite")

    def stop_compositor(self):
        """Ends xcompmgr and waits until it has given the selection up."""
        procs.stop(self.compositor_proc)
        self.compositor_proc = None
        procs.wait_for(lambda: not _selection_owned(self.env(), "_NET_WM_CM_S0"), 10.0, interval=0.05,
                       what="the compositor's selection to go")

    def _compositing(self):
        if self.compositor_proc.poll() is not None:
            raise RuntimeError(f"xcompmgr ended ({self.compositor_proc.returncode})")
        # A compositing manager owns the selection _NET_WM_CM_S0 of screen 0.
        return _selection_owned(self.env(), "_NET_WM_CM_S0")

    def _running(self):
        if self.proc.poll() is not None:
            raise RuntimeError(f"openbox ended ({self.proc.returncode}) before it managed the display")
        return (os.path.exists(self._ready)
                and "window id #" in _xprop(self.env(), "-root", "_NET_SUPPORTING_WM_CHECK"))

    def env(self, base=None):
        return self.display.env(base)

    def states(self, window_id):
        """The window's _NET_WM_STATE atoms (e.g. _NET_WM_STATE_HIDDEN when minimised)."""
        out = _xprop(self.env(), "-id", str(window_id), "_NET_WM_STATE")
        return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", out))

    def minimised(self, window_id):
        return "_NET_WM_STATE_HIDDEN" in self.states(window_id)

    def active(self):
        """The id of the active window as the window manager reports it, or None."""
        match = re.search(r"window id # (0x[0-9a-f]+)", _xprop(self.env(), "-root", "_NET_ACTIVE_WINDOW"))
        if not match or int(match.group(1), 16) == 0:
            return None
        return int(match.group(1), 16)

    def stop(self):
        procs.stop(self.compositor_proc)
        self.compositor_proc = None
        procs.stop(self.proc)
        self.proc = None
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
