#ifndef SCREENGRABBER_H
#define SCREENGRABBER_H

#include "sessionenvironment.h"

#include <QObject>
#include <QPixmap>
#include <QRect>

class QScreen;

// Still screenshots: through the desktop portal's Screenshot interface on Wayland, with
// Qt's window grab on X11. Used only on the thread that calls it (the GUI thread: the
// portal path runs a nested event loop there).
class ScreenGrabber : public QObject
{
    Q_OBJECT
public:
    explicit ScreenGrabber(QObject* parent = nullptr);

    QPixmap grabEntireDesktop(bool* ok);
    QPixmap grabScreen(QScreen* screen, bool* ok);
    QRect screenGeometry(QScreen* screen);
    QRect desktopGeometry();
    // Leaves result null and *ok false when the portal refuses, fails, does not answer
    // within kPortalAnswerTimeoutMs, or cannot be reached.
    void grabWithPortal(bool* ok, QPixmap& result);

    // The request path's sender part for a unique bus name (":1.42" -> "1_42").
    static QString portalSenderPart(const QString& uniqueName);
    // A fresh request token: a random UUID as 32 hexadecimal characters.
    static QString portalToken();

    static const int kPortalAnswerTimeoutMs = 10000;

private:
    SessionEnvironment m_environment;
};

#endif // SCREENGRABBER_H
