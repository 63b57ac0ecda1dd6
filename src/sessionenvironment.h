#ifndef SESSIONENVIRONMENT_H
#define SESSIONENVIRONMENT_H

#include <QString>

// Which kind of desktop session this process runs in, from seven environment variables
// read once at construction (an unset variable reads as an empty text). Read-only after
// construction, so any thread may ask.
class SessionEnvironment
{
public:
    enum DesktopKind {
        DESKTOP_GNOME = 0,
        DESKTOP_KDE = 1,
        DESKTOP_OTHER = 2,
        DESKTOP_SWAY = 3,
    };

    SessionEnvironment();

    bool isWayland() const;
    int desktopKind() const;

private:
    // XDG_CURRENT_DESKTOP, XDG_SESSION_TYPE, WAYLAND_DISPLAY, KDE_FULL_SESSION,
    // GNOME_DESKTOP_SESSION_ID, (unused), DESKTOP_SESSION
    QString m_values[7];
};

#endif // SESSIONENVIRONMENT_H
