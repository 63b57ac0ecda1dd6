/*
 * Picks the screen size and the capture back-end to suit the session type and the Ubuntu flag.
 */
#include "sessioncapturesource.h"

#include "ScreenSize.h"
#include "common.h"
#include "waylandadmin.h"
#include "waylandscreencapture_kos_uos.h"
#include "x11screencapture.h"

bool SessionCaptureSource::isUbuntuSystem()
{
    // The leading :: reaches the global function; without it this method would call itself
    // endlessly.
    return ::isUbuntuSystem();
}

QSize SessionCaptureSource::screenSize(bool isUbuntu)
{
    if (!isUbuntu && isWaylandSession()) {
        WaylandAdmin* admin = WaylandAdmin::instance();
        return QSize(admin->width(), admin->height());
    }
    return ScreenSize::first();
}

DesktopScreenCaptureBase* SessionCaptureSource::createBackend(bool isWayland, bool isUbuntu)
{
    if (!isWayland)
        return new X11ScreenCapture;
    if (!isUbuntu)
        return new WaylandScreenCapture_kos_uos;
    // Ubuntu on Wayland gets no back-end here, so callers must expect null.
    return nullptr;
}
