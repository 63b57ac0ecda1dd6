#ifndef SESSIONCAPTURESOURCE_H
#define SESSIONCAPTURESOURCE_H

#include "desktopcapturesource.h"

// The desktop of this session as the video sender casts it: Qt's screen 0 and the X11
// back-end on X11, the Wayland remote-access capture and its size on Wayland sessions
// that are not Ubuntu. Any thread.
class SessionCaptureSource : public DesktopCaptureSource
{
public:
    bool isUbuntuSystem() override;
    QSize screenSize(bool isUbuntu) override;
    DesktopScreenCaptureBase* createBackend(bool isWayland, bool isUbuntu) override;
};

#endif // SESSIONCAPTURESOURCE_H
