#ifndef DESKTOPCAPTURESOURCE_H
#define DESKTOPCAPTURESOURCE_H

#include <QSize>

class DesktopScreenCaptureBase;

// What the video sender needs of the desktop it casts: whether this is an Ubuntu system,
// the current screen size and a capture back-end of the right kind. The sender owns one;
// the program uses SessionCaptureSource, tests pass their own.
//
// Threads: isUbuntuSystem and the first screenSize run where the sender is constructed,
// everything else on the sender's worker thread.
class DesktopCaptureSource
{
public:
    virtual ~DesktopCaptureSource() = default;

    virtual bool isUbuntuSystem() = 0;
    // The screen size as the sender's size rule reads it; an empty or negative size while
    // it is not known yet.
    virtual QSize screenSize(bool isUbuntu) = 0;
    // A new, not yet initialised back-end: the Wayland one for a Wayland session, the X11
    // one otherwise; null when this kind of session has no frame source.
    virtual DesktopScreenCaptureBase* createBackend(bool isWayland, bool isUbuntu) = 0;
};

#endif // DESKTOPCAPTURESOURCE_H
