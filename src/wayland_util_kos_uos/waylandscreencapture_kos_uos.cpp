#include "waylandscreencapture_kos_uos.h"

#include "QsLog.h"
#include "waylandadmin.h"
#include "waylandascreen.h"

#include <X11/Xlib.h>
#include <wayland-client.h>

WaylandScreenCapture_kos_uos::WaylandScreenCapture_kos_uos(QObject* parent)
    : DesktopScreenCaptureBase(parent)
{
    WaylandAdmin* admin = WaylandAdmin::instance();
    width = admin->width();
    height = admin->height();
    QLOG_DEBUG() << "width = " << width;
    QLOG_DEBUG() << "height" << height;
}

int WaylandScreenCapture_kos_uos::init()
{
    WaylandAdmin* admin = WaylandAdmin::instance();
    // A compositor without the protocol would give no picture at all: say so now, so the
    // user sees an error rather than a black cast.
    switch (admin->waitForVerdict(kVerdictTimeoutMs)) {
    case WaylandScreen::Ready:
        m_admin = admin;
        return 0;
    case WaylandScreen::Idle:
        QLOG_ERROR() << "Wayland capture: the capture client was not started";
        return -1;
    case WaylandScreen::Connecting:
        QLOG_ERROR() << "Wayland capture: no answer from the compositor";
        return -1;
    default:
        return -1;
    }
}

AVFrame* WaylandScreenCapture_kos_uos::grab()
{
    return m_admin ? m_admin->frame() : nullptr;
}

int WaylandScreenCapture_kos_uos::frameBytes()
{
    return width * height * 4;
}

void WaylandScreenCapture_kos_uos::readX11ScreenSize()
{
    // Opened on first use and kept for the rest of the process.
    static Display* const display = XOpenDisplay(nullptr);
    if (!display)
        return;
    const int screen = DefaultScreen(display);
    width = DisplayWidth(display, screen);
    height = DisplayHeight(display, screen);
}

void WaylandScreenCapture_kos_uos::probeWaylandDisplay()
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return;
    wl_registry* registry = wl_display_get_registry(display);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
}
