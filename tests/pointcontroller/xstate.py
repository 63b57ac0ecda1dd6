"""What the X server says is held down: pointer buttons (XQueryPointer) and keys
(XQueryKeymap), read through libX11 with ctypes so that the check does not go through the
code under test."""
import ctypes
import ctypes.util

BUTTON_MASKS = {1: 1 << 8, 2: 1 << 9, 3: 1 << 10, 4: 1 << 11, 5: 1 << 12}


class XState:
    def __init__(self, display):
        path = ctypes.util.find_library("X11") or "libX11.so.6"
        self.x = ctypes.CDLL(path)
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_uint)]
        self.x.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char * 32]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")

    def pointer(self):
        """(x, y, buttons held) with buttons as a set of X button numbers."""
        root, child = ctypes.c_ulong(), ctypes.c_ulong()
        rx, ry, wx, wy = (ctypes.c_int() for _ in range(4))
        mask = ctypes.c_uint()
        self.x.XQueryPointer(self.dpy, self.x.XDefaultRootWindow(self.dpy), ctypes.byref(root),
                             ctypes.byref(child), ctypes.byref(rx), ctypes.byref(ry),
                             ctypes.byref(wx), ctypes.byref(wy), ctypes.byref(mask))
        held = {button for button, bit in BUTTON_MASKS.items() if mask.value & bit}
        return rx.value, ry.value, held

    def buttons(self):
        return self.pointer()[2]

    def keys(self):
        """Keycodes held down."""
        keymap = (ctypes.c_char * 32)()
        self.x.XQueryKeymap(self.dpy, keymap)
        raw = bytes(keymap)
        return {8 * i + bit for i in range(32) for bit in range(8) if raw[i] & (1 << bit)}

    def keycode(self, keysym):
        return self.x.XKeysymToKeycode(self.dpy, keysym)

    def close(self):
        if self.dpy:
            self.x.XCloseDisplay(self.dpy)
            self.dpy = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
