#ifndef XINPUTINJECTOR_H
#define XINPUTINJECTOR_H

#include <QMutex>

// Xlib's own name for its connection type; declared here so that Xlib's macros (None,
// Bool, Status, ...) stay out of every file that injects input.
struct _XDisplay;

// Turns key, pointer-motion and button requests into synthetic input of the X server
// named by DISPLAY, through the XTest extension. One instance (`instance`) exists for the
// whole process; it is made during static initialisation and never destroyed.
//
// Threads: any. Every operation holds the instance's lock around its X requests,
// including the final flush, so the reverse-control thread and a pointer sampler on
// another thread never use the shared display at the same time. Without a display
// (no X server reachable) every operation does nothing.
//
// The operations are virtual so that a component's tests can put a recorder in the
// injector's place.
class XInputInjector
{
public:
    // Button indices of this injector: 0 left, 1 middle, 2 right, 3 wheel up, 4 wheel down.
    enum { LeftButton = 0, MiddleButton = 1, RightButton = 2, WheelUp = 3, WheelDown = 4 };

    XInputInjector();
    virtual ~XInputInjector();

    virtual void fakeKey(bool down, unsigned long keysym);
    void keyDown(unsigned long keysym) { fakeKey(true, keysym); }
    void keyUp(unsigned long keysym) { fakeKey(false, keysym); }
    void keyClick(unsigned long keysym);

    virtual void moveTo(unsigned int x, unsigned int y);

    virtual void fakeButton(int index, bool press);
    void buttonDown(int index) { fakeButton(index, true); }
    void buttonUp(int index) { fakeButton(index, false); }
    void buttonClick(int index);

    // The pointer position relative to the root window of the display's first screen.
    // Leaves x and y untouched when there is no display.
    virtual void queryPointer(int* x, int* y);

    // The same events delivered with XSendEvent instead of XTest.
    virtual void sendKeyEvent(bool press, unsigned long keysym);
    virtual void sendButtonEvent(bool press, int index);

    // The X button of an injector button index; 0 for an index that has none.
    static unsigned int xButton(int index);

    static XInputInjector* instance;

private:
    QMutex lock;

    static _XDisplay* display;
    static int instanceCount;
};

#endif // XINPUTINJECTOR_H
