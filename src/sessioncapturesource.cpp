#include "sessioncapturesource.h"

#include "common.h"
#include "ScreenSize.h"
#include "x11screencapture.h"

bool SessionCaptureSource::isUbuntuSystem()
{
    return ::isUbuntuSystem();
}

QSize SessionCaptureSource::screenSize(bool isUbuntu)
{
    return ScreenSize::first();
}

DesktopScreenCaptureBase* SessionCaptureSource::createBackend(bool isWayland, bool isUbuntu)
{
    if (!isWayland)
        return new X11ScreenCapture;
    return nullptr;
}
