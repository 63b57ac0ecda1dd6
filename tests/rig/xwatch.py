"""What windows a rig display showed, recorded as it happens: a watcher process listens to the
X server's map and unmap events of the top-level windows (libX11 through ctypes), so that a
test can ask afterwards whether a window was shown, however briefly it stayed and however late
the test asks (a window that a busy machine has already hidden again, by design, was still
shown).

    with WindowWatcher(rig.display) as watcher:   # records from the moment start() returns
        ...                                       # what shows and hides windows
        watcher.shown(pid=run.pid)                # [Shown(t, window, pid, name, size, ...)]
        watcher.wait_shown(lambda s: s.size == (370, 220), 10, what="the countdown")

Each record names the client window (the id xdotool gives; under a window manager the frame
that is mapped on the root holds it), its _NET_WM_PID, its name and its size when it was
mapped. Run as a script (DISPLAY as argument), the module is the watcher itself: one JSON line
per event on standard output, "ready" once it listens; it ends when its standard input closes.
"""
import collections
import ctypes
import json
import os
import select
import subprocess
import sys
import threading
import time

if __package__:
    from . import procs, xlib
else:
    import xlib  # run as the watcher process, from this folder

Shown = collections.namedtuple("Shown", "t mono event window frame pid name size override_redirect")


class WindowWatcher:
    def __init__(self, display):
        """display: an Xvfb (its .display) or a display name such as ":5"."""
        self.display = getattr(display, "display", display)
        self.proc = None
        self.records = []
        self._ready = False
        self._lock = threading.Lock()
        self._reader = None

    def start(self):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), self.display],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self._reader = threading.Thread(target=self._pump, daemon=True)
        self._reader.start()
        try:
            # Only once it listens does it see what follows.
            procs.wait_for(lambda: self._ready or self.proc.poll() is not None, 5,
                           what="the window watcher to listen")
            if not self._ready:
                raise RuntimeError("window watcher ended: " + self.proc.stderr.read())
        except Exception:
            self.stop()
            raise
        return self

    def _pump(self):
        for line in self.proc.stdout:
            line = line.strip()
            with self._lock:
                if line == "ready":
                    self._ready = True
                elif line:
                    self.records.append(Shown(**json.loads(line)))

    def events(self):
        with self._lock:
            return list(self.records)

    def shown(self, pid=None, since=None, exclude=()):
        """The maps recorded: of pid's windows, at or after time.time() since, but not of the
        windows in exclude (ids as ints or as xdotool's texts)."""
        excluded = {int(w) for w in exclude}
        return [r for r in self.events() if r.event == "map"
                and (pid is None or r.pid == pid) and (since is None or r.t >= since)
                and r.window not in excluded]

    def wait_shown(self, predicate, timeout, what="a window to show"):
        """Until a recorded map satisfies predicate(Shown); returns it (timeout: what an idle
        machine needs, procs.patient)."""
        return procs.wait_for(lambda: next((r for r in self.shown() if predicate(r)), None),
                              timeout, what=what)

    def stop(self):
        if self.proc is None:
            return
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        procs.stop(self.proc)
        if self._reader:
            self._reader.join(timeout=5)
        for stream in (self.proc.stdout, self.proc.stderr):
            stream.close()
        self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


# ---- the watcher process ---------------------------------------------------------------

class _Watcher:
    def __init__(self, display):
        self.x = xlib.load()
        # A window may be gone before its properties are read: Xlib's default handler would
        # end the process on that error; this one lets the read come back empty.
        self._ignore = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        self.x.XSetErrorHandler(ctypes.cast(self._ignore, ctypes.c_void_p))
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")
        self.root = self.x.XDefaultRootWindow(self.dpy)
        self.atoms = {name: self.x.XInternAtom(self.dpy, name.encode(), 0)
                      for name in ("_NET_WM_PID", "_NET_WM_NAME", "WM_NAME", "WM_CLASS", "WM_STATE")}
        self.known = {}  # mapped root child -> its record, for the unmap

    def prop(self, window, name):
        """(format, bytes) of a property, or None."""
        kind, fmt, count, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = self.x.XGetWindowProperty(self.dpy, window, self.atoms[name], 0, 4096, 0, 0,
                                           ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(count),
                                           ctypes.byref(after), ctypes.byref(data))
        if status != 0 or not data.value:
            return None
        try:
            # Format 32 comes as C longs.
            size = {8: 1, 16: 2, 32: ctypes.sizeof(ctypes.c_long)}.get(fmt.value, 1) * count.value
            return fmt.value, ctypes.string_at(data.value, size)
        finally:
            self.x.XFree(data)

    def pid(self, window):
        found = self.prop(window, "_NET_WM_PID")
        if not found or found[0] != 32:
            return None
        return ctypes.c_long.from_buffer_copy(found[1][:ctypes.sizeof(ctypes.c_long)]).value

    def name(self, window):
        found = self.prop(window, "_NET_WM_NAME") or self.prop(window, "WM_NAME")
        return found[1].decode("utf-8", errors="replace") if found else ""

    def children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        kids, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.dpy, window, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(kids), ctypes.byref(count)):
            return []
        try:
            return [kids[i] for i in range(count.value)]
        finally:
            if kids:
                self.x.XFree(kids)

    def owned(self, window):
        """Whether a program made this window (not a window manager's frame around one)."""
        return any(self.prop(window, name) for name in ("WM_STATE", "_NET_WM_PID", "WM_CLASS"))

    def client(self, window, depth=3):
        """The window itself when a program made it, else the first such window inside it
        (a window manager's frame)."""
        if depth == 0 or self.owned(window):
            return window
        for child in self.children(window):
            found = self.client(child, depth - 1)
            if self.owned(found):
                return found
        return window

    def size(self, window):
        root = ctypes.c_ulong()
        x, y = ctypes.c_int(), ctypes.c_int()
        w, h, border, depth = (ctypes.c_uint() for _ in range(4))
        if not self.x.XGetGeometry(self.dpy, window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                                   ctypes.byref(w), ctypes.byref(h), ctypes.byref(border), ctypes.byref(depth)):
            return None
        return [w.value, h.value]

    def record(self, event, frame, flag):
        if event == "map":
            window = self.client(frame)
            entry = {"window": window, "frame": frame, "pid": self.pid(window), "name": self.name(window),
                     "size": self.size(window), "override_redirect": bool(flag)}
            self.known[frame] = entry
        else:
            entry = dict(self.known.pop(frame, {"window": frame, "frame": frame, "pid": None, "name": "",
                                                "size": None, "override_redirect": False}))
        line = dict(entry, t=time.time(), mono=time.monotonic(), event=event)
        sys.stdout.write(json.dumps(line) + "\n")
        sys.stdout.flush()

    def run(self):
        self.x.XSelectInput(self.dpy, self.root, xlib.SUBSTRUCTURE_NOTIFY_MASK)
        self.x.XSync(self.dpy, 0)
        print("ready", flush=True)
        fd = self.x.XConnectionNumber(self.dpy)
        event = xlib.Event()
        while True:
            while self.x.XPending(self.dpy):
                self.x.XNextEvent(self.dpy, ctypes.byref(event))
                kind = event.type
                # Top-level windows only: their parent, the root, reports them. Not the
                # copies a program sends itself when it withdraws a window.
                if kind in (xlib.MAP_NOTIFY, xlib.UNMAP_NOTIFY) and event.map.event == self.root \
                        and not event.map.send_event:
                    self.record("map" if kind == xlib.MAP_NOTIFY else "unmap", event.map.window, event.map.flag)
            ready, _, _ = select.select([fd, sys.stdin], [], [], 1.0)
            if sys.stdin in ready and not sys.stdin.buffer.read1(4096):
                return  # the test is gone


if __name__ == "__main__":
    _Watcher(sys.argv[1]).run()
