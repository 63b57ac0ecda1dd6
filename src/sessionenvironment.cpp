/*
 * Copies the session's environment variables once and answers from the copies, so later changes to
 * the environment go unseen. desktopKind trusts the current desktop list first and turns to the
 * GNOME and KDE session variables only when no entry matches.
 */
#include "sessionenvironment.h"

#include <QStringList>

namespace {

// Indexes into m_values; nothing fills 5, so that entry stays empty.
enum Slot {
    kCurrentDesktop = 0,
    kSessionType = 1,
    kWaylandDisplay = 2,
    kKdeFullSession = 3,
    kGnomeSessionId = 4,
    kDesktopSession = 6,
};

} // namespace

SessionEnvironment::SessionEnvironment()
{
    m_values[kCurrentDesktop] = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    m_values[kSessionType] = qEnvironmentVariable("XDG_SESSION_TYPE");
    m_values[kWaylandDisplay] = qEnvironmentVariable("WAYLAND_DISPLAY");
    m_values[kKdeFullSession] = qEnvironmentVariable("KDE_FULL_SESSION");
    m_values[kGnomeSessionId] = qEnvironmentVariable("GNOME_DESKTOP_SESSION_ID");
    m_values[kDesktopSession] = qEnvironmentVariable("DESKTOP_SESSION");
}

bool SessionEnvironment::isWayland() const
{
    // A display name such as wayland-0 is enough, even when the session type is unset.
    return m_values[kSessionType] == QLatin1String("wayland")
        || m_values[kWaylandDisplay].contains(QLatin1String("wayland"), Qt::CaseInsensitive);
}

int SessionEnvironment::desktopKind() const
{
    // The variable is a colon-separated list: ubuntu:GNOME is tried as ubuntu, then GNOME, and the
    // first entry that matches decides.
    const QStringList parts = m_values[kCurrentDesktop].split(QLatin1Char(':'));
    for (const QString& part : parts) {
        if (part.contains(QLatin1String("GNOME"), Qt::CaseInsensitive))
            return DESKTOP_GNOME;
        if (part.contains(QLatin1String("sway"), Qt::CaseInsensitive))
            return DESKTOP_SWAY;
        if (part.contains(QLatin1String("kde-plasma")))
            return DESKTOP_KDE;
    }
    // A plain KDE entry also gets here, as it does not contain kde-plasma.
    if (!m_values[kGnomeSessionId].isEmpty())
        return DESKTOP_GNOME;
    if (!m_values[kKdeFullSession].isEmpty())
        return DESKTOP_KDE;
    return DESKTOP_OTHER;
}
