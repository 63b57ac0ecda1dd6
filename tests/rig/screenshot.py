"""Screenshots of a rig display that tests read pixel by pixel (Python standard library
only: a picture is read straight from the X server through libX11; ffmpeg's X11 grabber
records a region over time).

    shot = screenshot.grab(display)                    # the whole screen
    shot = screenshot.grab(display, window=wid)        # one window, as it is on screen
    shot.pixel(x, y) -> (r, g, b); shot.crop(x, y, w, h); shot.save("a.png")
    screenshot.load("a.png")                           # a PNG that save() wrote
    Recorder(display, region, read)                    # what a region showed, as it changed
"""
import ctypes
import re
import struct
import subprocess
import threading
import time
import zlib

from . import procs, xlib


class Image:
    """Packed 8-bit RGB rows, top to bottom."""

    def __init__(self, width, height, data):
        if len(data) != width * height * 3:
            raise ValueError(f"{len(data)} bytes are not a {width} x {height} RGB picture")
        self.width = width
        self.height = height
        self.data = bytes(data)

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError(f"({x}, {y}) is outside {self.width} x {self.height}")
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def crop(self, x, y, width, height):
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + width), min(self.height, y + height)
        if x1 <= x0 or y1 <= y0:
            raise ValueError("the crop lies outside the picture")
        rows = [self.data[(r * self.width + x0) * 3:(r * self.width + x1) * 3] for r in range(y0, y1)]
        return Image(x1 - x0, y1 - y0, b"".join(rows))

    def colours(self):
        """{(r, g, b): count} over the whole picture."""
        counts = {}
        d = self.data
        for i in range(0, len(d), 3):
            key = (d[i], d[i + 1], d[i + 2])
            counts[key] = counts.get(key, 0) + 1
        return counts

    def count(self, predicate):
        """How many pixels satisfy predicate((r, g, b))."""
        d = self.data
        return sum(1 for i in range(0, len(d), 3) if predicate((d[i], d[i + 1], d[i + 2])))

    def save(self, path):
        raw = b"".join(b"\x00" + self.data[r * self.width * 3:(r + 1) * self.width * 3]
                       for r in range(self.height))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body
                    + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
            f.write(chunk(b"IEND", b""))
        return path


def load(path):
    """Reads an 8-bit RGB or RGBA PNG without interlace (as save() and most tools write)."""
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG")
    pos, idat, header = 8, [], None
    while pos < len(blob):
        length, kind = struct.unpack(">I4s", blob[pos:pos + 8])
        body = blob[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"{path}: only 8-bit RGB/RGBA non-interlaced PNGs are read")
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    out = bytearray()
    prev = bytearray(stride)
    for r in range(height):
        kind = raw[r * (stride + 1)]
        line = bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        prev = line
        if channels == 3:
            out += line
        else:
            for i in range(0, stride, 4):
                out += line[i:i + 3]
    return Image(width, height, bytes(out))


def window_geometry(display, window):
    """(x, y, width, height) of a window's inside on the screen (xwininfo)."""
    out = subprocess.run(["xwininfo", "-id", str(window)], env=display.env(), capture_output=True,
                         text=True, timeout=10, check=True).stdout
    values = {key: int(value) for key, value in
              re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", out)}
    return (values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"], values["Height"])


def window_placed(display, window, size, timeout=10.0):
    """(x, y, width, height) of a window's inside once it has the size and stands in the
    middle of the screen, where our windows place themselves. A window manager may apply
    the size and the place in separate steps, and a click aimed at a window still on its
    way lands beside it."""
    width, height = size
    wanted = ((display.size[0] - width) // 2, (display.size[1] - height) // 2, width, height)
    return procs.wait_for(lambda: (lambda g: g if g == wanted else None)(window_geometry(display, window)),
                          timeout, what=f"the window at {wanted}")


def grab(display, window=None, region=None):
    """The screen as it is shown now; window: only that window's rectangle (clipped to the
    screen); region: (x, y, width, height). Read straight from the X server, as ffmpeg's X11
    grabber reads it, in milliseconds: a test that polls the screen sees a change when it
    comes, not a process start later."""
    screen_w, screen_h = display.size[0], display.size[1]
    if window is not None:
        region = window_geometry(display, window)
    x, y, w, h = region or (0, 0, screen_w, screen_h)
    x0, y0 = max(0, x), max(0, y)
    x1, y1 = min(screen_w, x + w), min(screen_h, y + h)
    if x1 <= x0 or y1 <= y0:
        raise ValueError(f"{region} is not on the {screen_w} x {screen_h} screen")
    return _read_root(display.display, x0, y0, x1 - x0, y1 - y0)


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


def window_contents(display, window, size):
    """What a window holds: its own pixels (size: its width and height), which a compositor
    shows on the screen some time after they are drawn, as an Image, and the opacity of each
    pixel (bytes, 255 opaque) or None for a window without an alpha channel."""
    return _read(display.display, lambda lib, connection: window, 0, 0, *size)


def read_region(name, region):
    """The region (x, y, width, height) of the screen of the display named so, as an Image."""
    return _read_root(name, *region)


def _read_root(name, x, y, width, height):
    """A rectangle of the root window (what the screen shows, a compositor's drawing
    included) as an Image."""
    return _read(name, lambda lib, connection: lib.XDefaultRootWindow(connection), x, y, width, height)[0]


def _read(name, drawable, x, y, width, height):
    """A rectangle of a window as an Image and its pixels' opacity (None without an alpha
    channel); the rig's displays hold colour in 32-bit pixels."""
    lib = xlib.load()
    connection = lib.XOpenDisplay(name.encode())
    if not connection:
        raise RuntimeError(f"cannot open the display {name}")
    # Xlib's own handler ends the process on an error (a window gone meanwhile): the call
    # fails instead.
    errors = []
    handler = _ERROR_HANDLER(lambda display, event: errors.append(event) or 0)
    previous = lib.XSetErrorHandler(ctypes.cast(handler, ctypes.c_void_p))
    try:
        image = lib.XGetImage(connection, drawable(lib, connection), x, y, width, height, 0xFFFFFFFF,
                              2)  # all planes, ZPixmap
        if not image or errors:
            raise RuntimeError(f"cannot read {(x, y, width, height)} of a window on {name}")
        head = image.contents
        try:
            if head.bits_per_pixel != 32 or head.byte_order != 0:
                raise RuntimeError(f"{head.bits_per_pixel} bits per pixel, byte order {head.byte_order}: "
                                   f"only 32-bit little-endian pixels are read")
            stride, depth = head.bytes_per_line, head.depth
            raw = ctypes.string_at(head.data, stride * height)
        finally:
            lib.XFree(head.data)
            lib.XFree(image)
    finally:
        lib.XCloseDisplay(connection)
        lib.XSetErrorHandler(previous)
    if stride != width * 4:
        raw = b"".join(raw[row * stride:row * stride + width * 4] for row in range(height))
    rgb = bytearray(width * height * 3)
    rgb[0::3] = raw[2::4]  # B, G, R, alpha (or unused)
    rgb[1::3] = raw[1::4]
    rgb[2::3] = raw[0::4]
    return Image(width, height, rgb), (raw[3::4] if depth == 32 else None)


class Recorder:
    """Pictures of a region of the screen taken over and over by one ffmpeg process from the
    moment start() returns: what the screen showed for a moment only (a page the program
    leaves again by design) is seen however late the test asks. Each picture goes through
    read(image) at once; a value that differs from the one before is kept with the time
    (time.time()) its picture came in and the picture: .seen() -> [(t, value, image)].

        with Recorder(display, (x, y, w, h), read=page_of) as pages:
            ...                                   # what shows the page for a moment
        "connecting" in [value for _, value, _ in pages.seen()]
    """

    def __init__(self, display, region, read, fps=10):
        self.display = display
        self.region = region
        self.read = read
        self.fps = fps
        self.proc = None
        self._seen = []
        self._thread = None
        self._lock = threading.Lock()

    def start(self):
        x, y, w, h = self.region
        self.proc = subprocess.Popen(
            ["ffmpeg", "-v", "error", "-nostdin", "-f", "x11grab", "-draw_mouse", "0",
             "-framerate", str(self.fps), "-video_size", f"{w}x{h}", "-i", f"{self.display.display}+{x},{y}",
             "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
            env=self.display.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._thread = threading.Thread(target=self._pump, args=(w, h), daemon=True)
        self._thread.start()
        # Recording only once the first picture is in.
        deadline = time.monotonic() + procs.patient(5)
        while not self.seen() and time.monotonic() < deadline and self.proc.poll() is None:
            time.sleep(0.02)
        if not self.seen():
            self.stop()
            raise RuntimeError("ffmpeg did not start recording the screen")
        return self

    def _pump(self, w, h):
        size = w * h * 3
        while True:
            # A buffered pipe: read() returns the whole picture, or less only at the end.
            data = self.proc.stdout.read(size)
            if len(data) < size:
                return
            image = Image(w, h, data)
            value = self.read(image)
            with self._lock:
                if not self._seen or self._seen[-1][1] != value:
                    self._seen.append((time.time(), value, image))

    def seen(self):
        with self._lock:
            return list(self._seen)

    def stop(self):
        if self.proc is None:
            return
        procs.stop(self.proc)
        if self._thread:
            self._thread.join(timeout=5)
        self.proc.stdout.close()
        self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
