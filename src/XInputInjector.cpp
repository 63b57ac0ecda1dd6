/*
 * Drives the X server over one connection that all instances share and count: the first
 * constructor opens it and the last destructor closes it. Requests take one of two paths. XTest
 * makes the server act as if a device had moved, while XSendEvent delivers a composed event that
 * clients can recognise as sent. A click is a down and an up that each take the lock, so another
 * thread's request may fall between them.
 */
#include "XInputInjector.h"

#include <QMutexLocker>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstring>
#include <mutex>

// These have constant initialisers, so they hold their values before the constructor behind
// `instance` runs and cannot overwrite what it stores.
_XDisplay* XInputInjector::display = nullptr;
int XInputInjector::instanceCount = 0;

// Made before main(), as the receiver's input may arrive at any time once a cast runs.
XInputInjector* XInputInjector::instance = new XInputInjector;

namespace {

// Guards opening and closing the shared display against instances made on two threads.
std::mutex& displayMutex()
{
    // Made on first use, so it is ready for a constructor that runs during static initialisation.
    static std::mutex mutex;
    return mutex;
}

} // namespace

XInputInjector::XInputInjector()
{
    std::lock_guard<std::mutex> guard(displayMutex());
    // Tried only when the count is 0: after a failed open, display stays null and further
    // instances do not try again while the first one lives.
    if (instanceCount == 0)
        display = XOpenDisplay(nullptr);
    ++instanceCount;
}

XInputInjector::~XInputInjector()
{
    std::lock_guard<std::mutex> guard(displayMutex());
    if (--instanceCount == 0 && display) {
        XCloseDisplay(display);
        display = nullptr;
    }
}

unsigned int XInputInjector::xButton(int index)
{
    // The core protocol has no wheel event; a wheel step is a click of button 4 or 5. Index 0
    // becomes Button1, and index 4 becomes Button5.
    switch (index) {
    case LeftButton: return Button1;
    case MiddleButton: return Button2;
    case RightButton: return Button3;
    case WheelUp: return Button4;
    case WheelDown: return Button5;
    default: return 0;
    }
}

void XInputInjector::fakeKey(bool down, unsigned long keysym)
{
    QMutexLocker locker(&lock);
    if (!display)
        return;
    // A keysym names a symbol and a keycode a key of the current keyboard map; 0 means that no key
    // produces the symbol.
    const KeyCode keycode = XKeysymToKeycode(display, keysym);
    if (keycode == 0)
        return;
    // Impervious to grabs, so that a menu or drag another client holds cannot swallow
    // the receiver's key.
    XTestGrabControl(display, True);
    XTestFakeKeyEvent(display, keycode, down ? True : False, CurrentTime);
    // Waits until the server has processed the key, and only then is the grab control switched
    // back.
    XSync(display, False);
    XTestGrabControl(display, False);
    XFlush(display);
}

void XInputInjector::keyClick(unsigned long keysym)
{
    keyDown(keysym);
    keyUp(keysym);
}

void XInputInjector::moveTo(unsigned int x, unsigned int y)
{
    QMutexLocker locker(&lock);
    if (!display)
        return;
    // The last argument is a delay in milliseconds; CurrentTime is 0, so the motion happens at
    // once. The position is absolute on screen 0.
    XTestFakeMotionEvent(display, 0, static_cast<int>(x), static_cast<int>(y), CurrentTime);
    XFlush(display);
}

void XInputInjector::fakeButton(int index, bool press)
{
    const unsigned int button = xButton(index);
    // The server answers button 0 with BadValue, and Xlib's default error handler ends
    // the process: an index without a button injects nothing.
    if (button == 0)
        return;
    QMutexLocker locker(&lock);
    if (!display)
        return;
    XTestFakeButtonEvent(display, button, press ? True : False, CurrentTime);
    XFlush(display);
}

void XInputInjector::buttonClick(int index)
{
    buttonDown(index);
    buttonUp(index);
}

void XInputInjector::queryPointer(int* x, int* y)
{
    QMutexLocker locker(&lock);
    if (!display)
        return;
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int mask = 0;
    // Only the root coordinates are handed on, but Xlib needs a place to store the other results
    // too.
    XQueryPointer(display, RootWindow(display, 0), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask);
    *x = rootX;
    *y = rootY;
}

void XInputInjector::sendKeyEvent(bool press, unsigned long keysym)
{
    QMutexLocker locker(&lock);
    if (!display)
        return;
    Window focus = 0;
    int revert = 0;
    // The event has to name its window, so the focus is asked for anew each time.
    XGetInputFocus(display, &focus, &revert);
    XKeyEvent event;
    std::memset(&event, 0, sizeof event);
    event.type = press ? KeyPress : KeyRelease;
    event.display = display;
    event.window = focus;
    event.root = DefaultRootWindow(display);
    event.subwindow = 0;
    event.time = CurrentTime;
    event.x = event.y = event.x_root = event.y_root = 1;
    event.state = 0;
    event.keycode = XKeysymToKeycode(display, keysym);
    event.same_screen = True;
    XSendEvent(display, focus, True, KeyPressMask, reinterpret_cast<XEvent*>(&event));
}

void XInputInjector::sendButtonEvent(bool press, int index)
{
    QMutexLocker locker(&lock);
    if (!display)
        return;
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xbutton.button = xButton(index);
    event.xbutton.same_screen = True;
    event.xbutton.subwindow = RootWindow(display, 0);
    // Descend to the deepest window under the pointer: that is where a real click lands.
    while (event.xbutton.subwindow) {
        // With a button inside a frame on the root, this visits root, frame and button, then stops
        // as the button has no child there. The event then names the button, with x and y relative
        // to it.
        event.xbutton.window = event.xbutton.subwindow;
        XQueryPointer(display, event.xbutton.window, &event.xbutton.root, &event.xbutton.subwindow,
                      &event.xbutton.x_root, &event.xbutton.y_root, &event.xbutton.x, &event.xbutton.y,
                      &event.xbutton.state);
    }
    event.type = press ? ButtonPress : ButtonRelease;
    // PointerWindow lets the server pick the window under the pointer; the one found above only
    // fills the event's fields.
    XSendEvent(display, PointerWindow, True, ButtonPressMask, &event);
    XFlush(display);
}
