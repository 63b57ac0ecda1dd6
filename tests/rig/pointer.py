"""Whether a click sent to a rig display has reached its window. A window manager that binds
clicks on windows (openbox's focus on click) holds each such click, the pointer frozen, until
it has handled it; a busy one takes its time, and what is sent meanwhile goes ahead of the
click (keys) or changes it (a pointer moved on before the button's release is let through
releases it elsewhere, and the button never clicks)."""
import ctypes
import time

from . import procs, xlib

SUBSTRUCTURE_REDIRECT_MASK = 1 << 20


def wait_window_manager(display, timeout=10.0):
    """Until the display's window manager has handled all that reached it before this call (a
    click it held among them), or at once without one (display: an Xvfb or a display name;
    timeout: what an idle machine needs). A round trip through the window manager: it answers
    _NET_REQUEST_FRAME_EXTENTS for a window of ours with the property _NET_FRAME_EXTENTS,
    and handles its events in order."""
    x = xlib.load()
    name = getattr(display, "display", display)
    connection = x.XOpenDisplay(name.encode())
    if not connection:
        raise RuntimeError(f"cannot open display {name}")
    window = 0
    try:
        if not x.XGetSelectionOwner(connection, x.XInternAtom(connection, b"WM_S0", 0)):
            return
        root = x.XDefaultRootWindow(connection)
        window = x.XCreateSimpleWindow(connection, root, 0, 0, 1, 1, 0, 0, 0)
        x.XSelectInput(connection, window, xlib.PROPERTY_CHANGE_MASK)
        extents = x.XInternAtom(connection, b"_NET_FRAME_EXTENTS", 0)
        request = xlib.Event()
        request.xclient.type = xlib.CLIENT_MESSAGE
        request.xclient.window = window
        request.xclient.message_type = x.XInternAtom(connection, b"_NET_REQUEST_FRAME_EXTENTS", 0)
        request.xclient.format = 32
        x.XSendEvent(connection, root, 0, SUBSTRUCTURE_REDIRECT_MASK | xlib.SUBSTRUCTURE_NOTIFY_MASK,
                     ctypes.byref(request))
        x.XFlush(connection)

        def answered():
            event = xlib.Event()
            while x.XPending(connection):
                x.XNextEvent(connection, ctypes.byref(event))
                if event.type == xlib.PROPERTY_NOTIFY and event.xproperty.atom == extents:
                    return True
            return False
        procs.wait_for(answered, timeout, interval=0.02, what="the window manager to answer")
    finally:
        if window:
            x.XDestroyWindow(connection, window)
        x.XCloseDisplay(connection)
