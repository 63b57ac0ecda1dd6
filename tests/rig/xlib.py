"""libX11 through ctypes, for the rig's watches of a display: the calls they make, with their
signatures, and the few Xlib structures they read or send."""
import ctypes
import ctypes.util

MAP_NOTIFY, UNMAP_NOTIFY, PROPERTY_NOTIFY, CLIENT_MESSAGE = 19, 18, 28, 33
PROPERTY_CHANGE_MASK = 1 << 22
STRUCTURE_NOTIFY_MASK = 1 << 17
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
SUBSTRUCTURE_REDIRECT_MASK = 1 << 20


class MapEvent(ctypes.Structure):
    # XMapEvent and XUnmapEvent share this layout (the last field: override_redirect for a
    # map, from_configure for an unmap).
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("flag", ctypes.c_int)]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class PropertyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("atom", ctypes.c_ulong),
                ("time", ctypes.c_ulong), ("state", ctypes.c_int)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("map", MapEvent), ("xclient", ClientMessage),
                ("xproperty", PropertyEvent), ("pad", ctypes.c_long * 24)]


class Image(ctypes.Structure):
    # The head of Xlib's XImage, up to the fields read here.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


def load():
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    ul, vp, i, ui = ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int, ctypes.c_uint
    signatures = {
        "XOpenDisplay": (vp, [ctypes.c_char_p]),
        "XCloseDisplay": (i, [vp]),
        "XDefaultRootWindow": (ul, [vp]),
        "XSelectInput": (i, [vp, ul, ctypes.c_long]),
        "XSync": (i, [vp, i]),
        "XFlush": (i, [vp]),
        "XAutoRepeatOff": (i, [vp]),
        "XCreateSimpleWindow": (ul, [vp, ul, i, i, ui, ui, ui, ul, ul]),
        "XDestroyWindow": (i, [vp, ul]),
        "XGetSelectionOwner": (ul, [vp, ul]),
        "XPending": (i, [vp]),
        "XNextEvent": (i, [vp, ctypes.POINTER(Event)]),
        "XSendEvent": (i, [vp, ul, i, ctypes.c_long, ctypes.POINTER(Event)]),
        "XConnectionNumber": (i, [vp]),
        "XInternAtom": (ul, [vp, ctypes.c_char_p, i]),
        "XGetWindowProperty": (i, [vp, ul, ul, ctypes.c_long, ctypes.c_long, i, ul,
                                   ctypes.POINTER(ul), ctypes.POINTER(i), ctypes.POINTER(ul),
                                   ctypes.POINTER(ul), ctypes.POINTER(ctypes.c_void_p)]),
        "XQueryTree": (i, [vp, ul, ctypes.POINTER(ul), ctypes.POINTER(ul),
                           ctypes.POINTER(ctypes.POINTER(ul)), ctypes.POINTER(ui)]),
        "XGetGeometry": (i, [vp, ul, ctypes.POINTER(ul), ctypes.POINTER(i), ctypes.POINTER(i),
                             ctypes.POINTER(ui), ctypes.POINTER(ui), ctypes.POINTER(ui), ctypes.POINTER(ui)]),
        "XGetImage": (ctypes.POINTER(Image), [vp, ul, i, i, ui, ui, ul, i]),
        "XFree": (i, [vp]),
        "XSetErrorHandler": (vp, [vp]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(x, name)
        function.restype, function.argtypes = restype, argtypes
    return x
